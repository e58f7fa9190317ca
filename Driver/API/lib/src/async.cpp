// Asynchronous device messages: the handler window, the hidden window that turns card
// messages into VQAsyncMessage blocks, and the table that pairs handler windows with the
// Ethernet controllers whose messages they receive.
#include "internal.h"

#include "platform/dialogs.h"

#include <cstring>
#include <mutex>

namespace tunedeck::vqapi {

namespace {

constexpr size_t kRows = 5, kSlots = 10, kRowName = 30;

// The handler table. Kept per process in this build; its layout is the shared one.
struct HandlerTable {
    uint32_t slots[kRows][kSlots] = {};
    char names[kRows][kRowName] = {};
};

struct Registration {
    std::mutex m;
    HandlerTable table;
    std::string name;        // "IP:" and the address of the last Ethernet controller made
    winmsg::HWND handlerCopy = 0;
    int events = 0;
};

Registration& reg() {
    static auto* r = new Registration;
    return *r;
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

} // namespace

void setRegistrationName(const std::string& name) {
    std::lock_guard g(reg().m);
    reg().name = name.substr(0, 31);
}

// Counted by VQAsyncSetHandler and by the creation of an Ethernet controller: the second
// event pairs the handler with the last Ethernet controller's address. false when no free
// row or slot was found.
static bool registrationEventLocked() {
    Registration& r = reg();
    if (++r.events != 2) return true;
    r.events = 0;
    const std::string name = r.name.substr(0, kRowName - 1);
    for (size_t row = 0; row < kRows; ++row) {
        char* rowName = r.table.names[row];
        if (rowName[0] != 0 && name != rowName) continue;
        for (size_t s = 0; s < kSlots; ++s) {
            if (r.table.slots[row][s] != 0) continue;
            r.table.slots[row][s] = r.handlerCopy;
            if (rowName[0] == 0) copyBounded(rowName, kRowName, name);
            return true;
        }
        return false;
    }
    return false;
}

void registrationEvent() {
    std::lock_guard g(reg().m);
    registrationEventLocked();
}

void leaveEthernetTable() {
    std::lock_guard g(reg().m);
    Registration& r = reg();
    const std::string name = r.name.substr(0, kRowName - 1);
    for (size_t row = 0; row < kRows; ++row) {
        if (r.table.names[row][0] == 0 || name != r.table.names[row]) continue;
        bool any = false;
        for (auto& slot : r.table.slots[row]) {
            if (slot == r.handlerCopy) slot = 0;
            any = any || slot != 0;
        }
        if (!any) r.table.names[row][0] = 0;
    }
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
    std::lock_guard g(reg().m);
    reg().handlerCopy = window;
    return registrationEventLocked() ? VQ_SUCCESS : VQ_ERROR_NO_CONTEXT;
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

int32_t VQAddToEthernetTable(int32_t, const char* text) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    std::lock_guard g(reg().m);
    HandlerTable& t = reg().table;
    int32_t result = 1;
    for (auto& slot : t.slots[0]) {
        if (slot == 0) {
            slot = ctx->handler;
            result = 0;
            break;
        }
    }
    copyBounded(t.names[0], kRowName, text ? text : "");
    return result;
}

} // extern "C"
