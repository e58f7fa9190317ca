// Asynchronous device messages: the handler window, the hidden window that turns card
// messages into VQAsyncMessage blocks, the serial-line controller's messages, and the table
// shared between processes that pairs handler windows with the Ethernet controllers whose
// messages they receive.
#include "internal.h"
#include "vqapi/async_delivery.h"

#include "platform/dialogs.h"
#include "platform/shared_section.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include <unistd.h>

namespace tunedeck::vqapi {

namespace {

constexpr size_t kRowName = sizeof(HandlerTableRow::name);

struct Slot {
    shm::SlotOwner owner;
    uint32_t window;
    uint32_t pad;
};
static_assert(sizeof(Slot) == sizeof(HandlerTableSlot));
static_assert(offsetof(Slot, window) == offsetof(HandlerTableSlot, window));

std::span<Slot> slotsOf(HandlerTableRow& row) {
    return {reinterpret_cast<Slot*>(row.slots), std::size(row.slots)};
}

// What this process keeps: the addresses of its Ethernet controllers (one entry per live
// controller) and its handler window; the table itself lives in the shared block (or, when
// none can be had, in this process only).
struct Registration {
    std::mutex m;
    bool opened = false;
    pid_t attachedBy = 0; // a forked child attaches anew
    std::unique_ptr<shm::SharedSection<HandlerTableLayout>> shared;
    HandlerTableLayout local{};
    std::vector<std::string> names;
    winmsg::HWND handler = 0;
};

Registration& reg() {
    static auto* r = new Registration;
    return *r;
}

std::string rowName(const std::string& address) { return ("IP:" + address).substr(0, kRowName - 1); }

bool rowIs(const HandlerTableRow& row, const std::string& name) {
    return row.name[0] != 0 && strnlen(row.name, kRowName) == name.size() &&
           std::memcmp(row.name, name.data(), name.size()) == 0;
}

// Slots of processes that are gone are cleared; a row left without any slot loses its name.
void tidy(HandlerTableLayout& t) {
    for (auto& row : t.rows) {
        auto slots = slotsOf(row);
        shm::cleanDeadSlots(slots);
        if (std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.owner.empty(); }))
            std::memset(row.name, 0, kRowName);
    }
}

void releaseMine(HandlerTableLayout& t, const std::string* onlyName) {
    for (auto& row : t.rows) {
        if (onlyName && !rowIs(row, *onlyName)) continue;
        auto slots = slotsOf(row);
        shm::releaseOwnSlots(slots);
        if (std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.owner.empty(); }))
            std::memset(row.name, 0, kRowName);
    }
}

enum class Lock { Held, Failed };

// Runs f on the table with this process's lock and the block's lock held. Attaching to the
// block, and taking over a lock whose holder died, clean up after dead processes.
template <class F>
Lock withTable(Registration& r, F&& f) {
    if (!r.opened) {
        r.opened = true;
        const char* env = std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE");
        r.shared = shm::SharedSection<HandlerTableLayout>::open(env && *env ? env : kHandlerTableName,
                                                                kHandlerTableLayoutTag);
    }
    if (r.shared && r.attachedBy != ::getpid()) {
        shm::Section::Guard g(r.shared->section());
        if (g) tidy(r.shared->data());
        r.attachedBy = ::getpid();
    }
    if (!r.shared) {
        f(r.local);
        return Lock::Held;
    }
    shm::Section::Guard g(r.shared->section());
    if (!g) return Lock::Failed;
    if (g.ownerDied()) tidy(r.shared->data());
    f(r.shared->data());
    return Lock::Held;
}

Slot* findMine(HandlerTableRow& row, uint32_t window) {
    const shm::SlotOwner me = shm::currentProcess();
    for (auto& s : slotsOf(row))
        if (s.owner == me && s.window == window) return &s;
    return nullptr;
}

bool tryRegister(HandlerTableLayout& t, const std::string& name, uint32_t window) {
    HandlerTableRow* row = nullptr;
    for (auto& rw : t.rows)
        if (rowIs(rw, name)) {
            row = &rw;
            break;
        }
    if (row && findMine(*row, window)) return true;
    if (!row) {
        for (auto& rw : t.rows) {
            if (rw.name[0] != 0) continue;
            // A row without a name is free; anything left in its slots is stale.
            std::memset(&rw, 0, sizeof rw);
            row = &rw;
            break;
        }
        if (!row) return false;
    }
    Slot* s = shm::claimSlot(slotsOf(*row));
    if (!s) return false;
    s->window = window;
    if (row->name[0] == 0) std::memcpy(row->name, name.data(), name.size());
    return true;
}

// Pairs the window with the controller name; a full table is first cleared of dead
// processes' slots. False when there is still no room.
bool registerPair(HandlerTableLayout& t, const std::string& name, uint32_t window) {
    if (window == 0 || name.size() <= 3) return true;
    if (tryRegister(t, name, window)) return true;
    tidy(t);
    return tryRegister(t, name, window);
}

constexpr size_t kTextOffset = VQ_ASYNC_TEXT_OFFSET;
constexpr size_t kTextMax = VQ_ASYNC_TEXT_SIZE - 1;

handles::HGLOBAL makeBlock(const char* text, size_t length, char type) {
    handles::HGLOBAL h = handles::globalAlloc(handles::GHND, VQ_ASYNC_MESSAGE_SIZE);
    if (!h) return 0;
    auto* p = static_cast<char*>(handles::globalLock(h));
    if (!p) {
        handles::globalFree(h);
        return 0;
    }
    size_t n = length < kTextMax ? length : kTextMax;
    if (text) n = strnlen(text, n);
    if (n) std::memcpy(p + kTextOffset, text, n);
    p[VQ_ASYNC_TYPE_OFFSET] = type;
    handles::globalUnlock(h);
    return h;
}

// Posts a block to the window; a block that cannot be posted is freed.
bool postBlock(winmsg::HWND window, winmsg::WPARAM wParam, const std::string& text, char type) {
    handles::HGLOBAL block = makeBlock(text.data(), text.size(), type);
    if (!block) return false;
    if (winmsg::PostMessage(window, WM_VQ_ASYNC_MESSAGE, wParam, static_cast<winmsg::LPARAM>(block)))
        return true;
    handles::globalFree(block);
    return false;
}

// The handler window when messages shall go to it, else 0. A transport's thread may be what
// the context list's holder is waiting for (a controller being destroyed stops its reader),
// so it waits for the list only briefly and drops the message when it stays busy.
winmsg::HWND forwardingHandler() {
    auto ctx = currentContextWithin(100);
    if (!ctx || ctx->asyncEnable != 1) return 0;
    return ctx->handler;
}

} // namespace

void ethernetControllerCreated(const std::string& address) {
    if (kWin95Build) return; // no table to register in
    Registration& r = reg();
    std::lock_guard g(r.m);
    const std::string name = rowName(address);
    r.names.push_back(name);
    if (r.handler) withTable(r, [&](HandlerTableLayout& t) { registerPair(t, name, r.handler); });
}

void ethernetControllerDestroyed(const std::string& address) {
    if (kWin95Build) return;
    Registration& r = reg();
    std::lock_guard g(r.m);
    const std::string name = rowName(address);
    auto it = std::find(r.names.begin(), r.names.end(), name);
    if (it == r.names.end()) return;
    r.names.erase(it);
    if (std::find(r.names.begin(), r.names.end(), name) != r.names.end()) return;
    withTable(r, [&](HandlerTableLayout& t) { releaseMine(t, &name); });
}

void leaveEthernetTable() {
    if (kWin95Build) return;
    Registration& r = reg();
    std::lock_guard g(r.m);
    r.handler = 0;
    if (!r.opened) return;
    withTable(r, [&](HandlerTableLayout& t) { releaseMine(t, nullptr); });
}

// The handler window is paired with every Ethernet controller of the process; the slots
// of the window it replaces go.
static uint32_t setHandler(winmsg::HWND window) {
    Registration& r = reg();
    std::lock_guard g(r.m);
    r.handler = window;
    bool full = false;
    Lock l = withTable(r, [&](HandlerTableLayout& t) {
        releaseMine(t, nullptr);
        for (const auto& name : r.names)
            if (!registerPair(t, name, window)) full = true;
    });
    if (l == Lock::Failed) return VQ_ERROR_RESOURCE_LOCK;
    return full ? VQ_ERROR_HANDLER_TABLE_FULL : VQ_SUCCESS;
}

bool postControllerMessage(const std::string& controllerName, const std::string& text, char type) {
    winmsg::HWND handler = forwardingHandler();
    if (!handler) return false;
    const std::string name = controllerName.substr(0, kRowName - 1); // as rows keep it
    // Without the shared table (the Windows 95 build) the handler window takes every message.
    bool registered = kWin95Build;
    if (!kWin95Build) {
        Registration& r = reg();
        std::lock_guard g(r.m);
        withTable(r, [&](HandlerTableLayout& t) {
            for (auto& row : t.rows)
                if (rowIs(row, name) && findMine(row, handler)) registered = true;
        });
    }
    return registered && postBlock(handler, 0, text, type);
}

void dispatchControllerMessage(const std::string& address, const std::string& text, char type) {
    auto ctx = currentContextWithin(100);
    if (!ctx || ctx->asyncEnable != 1) return;
    const winmsg::HWND handler = ctx->handler;
    const std::string name = address.substr(0, kRowName - 1);
    // Without the shared table (the Windows 95 build) every message is taken.
    bool taken = kWin95Build;
    if (!kWin95Build) {
        Registration& r = reg();
        std::lock_guard g(r.m);
        withTable(r, [&](HandlerTableLayout& t) {
            for (auto& row : t.rows) {
                if (!rowIs(row, name)) continue;
                auto slots = slotsOf(row);
                // A process without a handler window counts as window 0: a free slot.
                if (handler ? findMine(row, handler) != nullptr
                            : std::any_of(slots.begin(), slots.end(),
                                          [](const Slot& s) { return s.owner.empty(); }))
                    taken = true;
            }
        });
    }
    if (!taken) return;
    if (handler && postBlock(handler, 0, text, type)) return;
    dialogs::MessageBoxRequest box;
    box.title = "Message from Veltra Controller (MC//SC)";
    box.text = text;
    dialogs::messageBox(box);
}

void postSerialControllerMessage(const std::string& text, char type) {
    winmsg::HWND handler = forwardingHandler();
    if (!handler) return;
    postBlock(handler, 0, text, static_cast<char>(type & 0x7F));
}

winmsg::LRESULT hiddenWindowProc(winmsg::HWND hwnd, winmsg::UINT msg, winmsg::WPARAM wParam,
                                 winmsg::LPARAM lParam) {
    if (msg == winmsg::WM_DESTROY) return 0;
    if (msg == WM_VQ_NO_ERROR_BUFFERS) {
        dialogs::MessageBoxRequest box;
        box.text = "Driver Error: No error buffers available";
        dialogs::messageBox(box);
        return 0;
    }
    if (msg != WM_VQ_ASYNC_MESSAGE) return winmsg::DefWindowProc(hwnd, msg, wParam, lParam);
    auto ctx = currentContext();
    if (!ctx) return winmsg::DefWindowProc(hwnd, msg, wParam, lParam);
    CardLibrary& card = *ctx->card;
    const auto buffer = static_cast<uint32_t>(lParam);
    if (ctx->asyncEnable != 1 || lParam == 0) {
        card.releaseErrorBuffer(buffer);
        return 0;
    }
    int adapter = 0;
    const char* text = nullptr;
    uint32_t length = 0;
    char type = 0;
    if (ctx->handler != 0) {
        if (!card.getErrorBuffer(buffer, adapter, text, length, type)) {
            card.releaseErrorBuffer(buffer);
            return 0;
        }
        handles::HGLOBAL block = makeBlock(text, length, type);
        if (!block) {
            card.releaseErrorBuffer(buffer);
            return 0;
        }
        if (winmsg::PostMessage(ctx->handler, WM_VQ_ASYNC_MESSAGE, wParam,
                                static_cast<winmsg::LPARAM>(block))) {
            card.releaseErrorBuffer(buffer);
            return 0;
        }
        handles::globalFree(block);
    }
    if (card.getErrorBuffer(buffer, adapter, text, length, type) && text) {
        dialogs::MessageBoxRequest box;
        box.title = "Message from Veltra MC";
        box.text = std::string(text, strnlen(text, length));
        dialogs::messageBox(box);
    }
    card.releaseErrorBuffer(buffer);
    return 0;
}

} // namespace tunedeck::vqapi

using namespace tunedeck;
using namespace tunedeck::vqapi;

extern "C" {

VQApiErrorCode VQAsyncSetHandler(VQHWND window) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    ctx->handler = window;
    if (kWin95Build) return VQ_SUCCESS; // only stored: there is no table to pair it in
    return setHandler(window);
}

VQHWND VQAsyncGetHandler(void) {
    auto ctx = currentContext();
    return ctx ? ctx->handler : 0;
}

VQApiErrorCode VQAsyncEnableMessages(int32_t flag) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    ctx->asyncEnable = static_cast<uint32_t>(flag) & 0xFFFF;
    return VQ_SUCCESS;
}

VQApiErrorCode VQAsyncGetMessage(VQHGLOBAL block, char* buffer, int32_t length, char* type) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!buffer || length <= 0 || !block) return VQ_ERROR_PARAMETER;
    auto* p = static_cast<const char*>(handles::globalLock(block));
    if (!p) {
        handles::globalFree(block);
        return VQ_ERROR_MEMORY_LOCK;
    }
    if (handles::globalSize(block) < VQ_ASYNC_MESSAGE_SIZE) {
        // Not one of ours: read nothing beyond what it holds.
        buffer[0] = 0;
    } else {
        copyBounded(buffer, static_cast<size_t>(length),
                    std::string_view(p + kTextOffset, strnlen(p + kTextOffset, kTextMax)));
        if (type) *type = p[VQ_ASYNC_TYPE_OFFSET];
    }
    for (int i = 0; i < 2; ++i) {
        size_t n = std::strlen(buffer);
        if (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[n - 1] = 0;
    }
    handles::globalUnlock(block);
    handles::globalFree(block);
    return VQ_SUCCESS;
}

#if !VQAPI_WIN95
int32_t VQAddToEthernetTable(int32_t, const char* text) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    Registration& r = reg();
    std::lock_guard g(r.m);
    int32_t result = 1;
    withTable(r, [&](HandlerTableLayout& t) {
        HandlerTableRow& row = t.rows[0];
        auto slots = slotsOf(row);
        if (ctx->handler == 0) {
            if (std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.owner.empty(); }))
                result = 0;
        } else if (Slot* s = shm::claimSlot(slots)) {
            s->window = ctx->handler;
            result = 0;
        }
        std::memset(row.name, 0, kRowName);
        copyBounded(row.name, kRowName, text ? text : "");
    });
    return result;
}
#endif

} // extern "C"
