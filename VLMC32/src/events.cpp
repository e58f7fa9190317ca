// Asynchronous card messages: window registration, the event thread of each card, the
// reference-counted message blocks and the parse of a whole mailbox message.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <system_error>

#include "platform/dialogs.h"
#include "platform/handles.h"
#include "platform/winmsg.h"
#include "state.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc32 {

using namespace tunedeck::vlmc;

namespace {

constexpr size_t kTextSize = 692;

// One asynchronous card message, in a memory block whose handle travels in the message.
struct VLMC_ERROR_BUFFER {
    int referenceCount;
    handles::HGLOBAL memoryHandle;
    uint32_t cardIndex;
    uint32_t length;
    char type;
    char text[kTextSize + 1]; // room for a terminator behind a full-length text
};

struct BlockRecord {
    handles::HGLOBAL handle;
    VLMC_ERROR_BUFFER* block; // locked for the block's life
    // Registering threads whose window was sent the block and has not released it yet.
    std::vector<uint32_t> holders;
};

// ErrorBufferLock and ErrorBufferList, oldest first.
std::mutex& errorBufferLock() {
    static std::mutex m;
    return m;
}
std::list<BlockRecord>& errorBufferList() {
    static std::list<BlockRecord> l;
    return l;
}

void freeBlockLocked(std::list<BlockRecord>::iterator it) {
    const handles::HGLOBAL h = it->handle;
    errorBufferList().erase(it);
    handles::globalUnlock(h);
    handles::globalFree(h);
}

// Takes one reference of `holder` (0: of whichever receiver) off the block; frees it at 0.
void dropReferenceLocked(std::list<BlockRecord>::iterator it, uint32_t holder, bool onlyIfHolder) {
    auto& hs = it->holders;
    auto h = std::find(hs.begin(), hs.end(), holder);
    if (h != hs.end()) {
        hs.erase(h);
    } else if (onlyIfHolder) {
        return;
    } else if (!hs.empty() && it->block->referenceCount <= static_cast<int>(hs.size())) {
        hs.erase(hs.begin());
    }
    if (--it->block->referenceCount <= 0) freeBlockLocked(it);
}

std::list<BlockRecord>::iterator findBlockLocked(handles::HGLOBAL h) {
    auto& l = errorBufferList();
    return std::find_if(l.begin(), l.end(), [h](const BlockRecord& b) { return b.handle == h; });
}

// A block for one card event, its references those of `holders`. 0 when none can be made.
handles::HGLOBAL VqiAllocErrorBuffer(uint32_t cardIndex, const char* text, uint32_t length, char type,
                                     const std::vector<uint32_t>& holders) {
    if (cardIndex >= static_cast<uint32_t>(kMaxCards) || !lib().table[cardIndex].connection()) return 0;
    const handles::HGLOBAL h = handles::globalAlloc(handles::GPTR, sizeof(VLMC_ERROR_BUFFER));
    if (!h) return 0;
    auto* b = static_cast<VLMC_ERROR_BUFFER*>(handles::globalLock(h));
    if (!b) {
        handles::globalFree(h);
        return 0;
    }
    b->referenceCount = static_cast<int>(holders.size());
    b->memoryHandle = h;
    b->cardIndex = cardIndex;
    b->length = std::min<uint32_t>(length, kTextSize);
    b->type = type;
    std::memcpy(b->text, text, b->length);
    std::lock_guard<std::mutex> g(errorBufferLock());
    errorBufferList().push_back({h, b, holders});
    return h;
}

void deliver(AdapterEntry& entry, const _VLMC_EVENT& ev) {
    std::vector<WindowEntry> windows;
    {
        std::lock_guard<std::mutex> g(entry.windowLock);
        windows.assign(entry.windows.begin(), entry.windows.end());
    }
    if (windows.empty()) return;
    std::vector<uint32_t> holders;
    for (auto& w : windows) holders.push_back(w.threadId);
    const handles::HGLOBAL h = VqiAllocErrorBuffer(entry.index, ev.Buffer, ev.wLength, ev.chMessageType, holders);
    if (!h) return;
    // Windows that were not reached (gone, or left meanwhile) give their reference back at
    // once, so no block waits for a release that never comes.
    std::vector<uint32_t> missed;
    {
        std::lock_guard<std::mutex> g(entry.windowLock);
        for (auto& w : windows) {
            const bool listed = std::any_of(entry.windows.begin(), entry.windows.end(), [&](const WindowEntry& x) {
                return x.threadId == w.threadId && x.window == w.window;
            });
            if (!listed || !winmsg::PostMessage(w.window, WM_VQ_ASYNC_MESSAGE, VLMC_ASYNC_WPARAM,
                                                static_cast<winmsg::LPARAM>(h)))
                missed.push_back(w.threadId);
        }
    }
    if (missed.empty()) return;
    std::lock_guard<std::mutex> g(errorBufferLock());
    for (uint32_t t : missed) {
        auto it = findBlockLocked(h);
        if (it == errorBufferList().end()) break;
        dropReferenceLocked(it, t, true);
    }
}

void VqiEventThreadProc(AdapterEntry* entry) {
    auto dev = entry->connection();
    while (dev && entry->stopFlag.load() == 0) {
        // After the driver restarted, the events come through the device opened again.
        if (dev->lost()) {
            if (auto now = liveConnection(*entry)) dev = std::move(now);
        } else if (auto now = entry->connection(); now && now != dev) {
            dev = std::move(now);
        }
        const uint64_t id = lib().nextRequestId.fetch_add(1);
        entry->eventRequestId.store(id);
        if (entry->stopFlag.load() != 0) break;
        IoReply r = dev->ioctl(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), -1, id);
        if (entry->stopFlag.load() != 0) break;
        if (const uint32_t e = systemErrorOf(r.status); e != 0) {
            trace("VLMC32.VqiEventThreadProc: DeviceIoControl error: 0x%08X\n", e);
            // A refused request is retried after a short pause rather than at once.
            std::unique_lock<std::mutex> lk(entry->stopLock);
            entry->stopEvent.wait_for(lk, std::chrono::milliseconds(50), [&] { return entry->stopFlag.load() != 0; });
            continue;
        }
        if (r.output.size() != sizeof(_VLMC_EVENT)) continue;
        _VLMC_EVENT ev{};
        std::memcpy(&ev, r.output.data(), sizeof ev);
        deliver(*entry, ev);
    }
    trace("VLMC32.VqiEventThreadProc: terminated\n");
}

bool startEventThread(AdapterEntry& entry) {
    try {
        entry.eventThread = std::thread(VqiEventThreadProc, &entry);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

void stopEventThread(AdapterEntry& entry) {
    {
        std::lock_guard<std::mutex> g(entry.stopLock);
        entry.stopFlag.store(1);
    }
    entry.stopEvent.notify_all();
    if (auto dev = entry.connection()) dev->cancel(entry.eventRequestId.load());
    if (entry.eventThread.joinable()) entry.eventThread.join();
}

} // namespace tunedeck::vlmc32

using namespace tunedeck;
using namespace tunedeck::vlmc32;
using namespace tunedeck::vlmc;

extern "C" {

VLMC_BOOL VqiVlmcRegister(int card, VLMC_HWND window, int* err) {
    const uint32_t thread = winmsg::GetCurrentThreadId();
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e || !winmsg::IsWindow(window)) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool first;
    {
        std::lock_guard<std::mutex> g(e->windowLock);
        if (std::any_of(e->windows.begin(), e->windows.end(), [&](const WindowEntry& w) { return w.threadId == thread; })) {
            *err = static_cast<int>(ERROR_ALREADY_EXISTS);
            return 0;
        }
        first = e->windows.empty();
        e->windows.push_back({thread, window});
    }
    // The driver accepts one registration per handle: it is asked for the first window of
    // the card only, so windows of several threads can share the card's one handle.
    bool ok = true;
    if (first) ok = request(*e, "VqiVlmcRegister", err, IOCTL_VLMC_REGISTER, {}, 0);
    if (!ok) {
        std::lock_guard<std::mutex> g(e->windowLock);
        e->windows.remove_if([&](const WindowEntry& w) { return w.threadId == thread; });
        return 0;
    }
    bool startThread = false;
    {
        std::lock_guard<std::mutex> g(e->windowLock);
        if (++e->listenerCount == 1) startThread = true;
    }
    if (startThread) {
        if (e->eventThread.joinable()) e->eventThread.join(); // a thread ended by an earlier close
        {
            std::lock_guard<std::mutex> g(e->stopLock);
            e->stopFlag.store(0);
        }
        if (!startEventThread(*e)) {
            dialogs::MessageBoxRequest box;
            box.title = "Vlmc32 Error";
            box.text = "Failed to create event hread";
            box.icon = dialogs::Icon::Critical;
            dialogs::messageBox(box);
        }
    }
    return 1;
}

VLMC_BOOL VqiVlmcUnregister(int card, int* err) {
    const uint32_t thread = winmsg::GetCurrentThreadId();
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool last;
    {
        std::lock_guard<std::mutex> g(e->windowLock);
        if (std::none_of(e->windows.begin(), e->windows.end(), [&](const WindowEntry& w) { return w.threadId == thread; }))
            return 0;
        last = e->windows.size() == 1;
    }
    bool ok = true;
    if (last) {
        ok = request(*e, "VqiVlmcUnregister", err, IOCTL_VLMC_UNREGISTER, {}, 0);
        if (!ok) trace("VLMC32.VqiVlmcUnregister: IOCTL_VLMC_UNREGISTER failed %08X\n", static_cast<unsigned>(*err));
    }
    bool stop = false;
    {
        std::lock_guard<std::mutex> g(e->windowLock);
        e->windows.remove_if([&](const WindowEntry& w) { return w.threadId == thread; });
        if (e->listenerCount > 0 && --e->listenerCount == 0) stop = true;
    }
    if (stop) stopEventThread(*e);
    // The leaving window will not release the blocks it was sent and has not released.
    {
        std::lock_guard<std::mutex> g(errorBufferLock());
        auto& l = errorBufferList();
        for (auto it = l.begin(); it != l.end();) {
            auto next = std::next(it);
            if (it->block->cardIndex == e->index) dropReferenceLocked(it, thread, true);
            it = next;
        }
    }
    return ok ? 1 : 0;
}

VLMC_BOOL VqiVlmcGetErrorBuffer(VLMC_HGLOBAL buffer, int* cardIndex, char** text, int* length, char* type) {
    std::lock_guard<std::mutex> g(errorBufferLock());
    auto it = findBlockLocked(buffer);
    if (it == errorBufferList().end()) return 0;
    if (cardIndex) *cardIndex = static_cast<int>(it->block->cardIndex);
    if (text) *text = it->block->text;
    if (length) *length = static_cast<int>(it->block->length);
    if (type) *type = it->block->type;
    return 1;
}

VLMC_BOOL VqiVlmcReleaseErrorBuffer(VLMC_HGLOBAL buffer) {
    std::lock_guard<std::mutex> g(errorBufferLock());
    auto it = findBlockLocked(buffer);
    if (it == errorBufferList().end()) return 0;
    dropReferenceLocked(it, winmsg::GetCurrentThreadId(), false);
    return 1;
}

uint32_t VqiVlmcParseAsyncMessage(const void* message, void* output, uint32_t outputSize) {
    if (!message) return ERROR_INVALID_PARAMETER;
    const auto* m = static_cast<const uint8_t*>(message);
    uint16_t total = 0;
    std::memcpy(&total, m + offsetof(_DPRAM_MESSAGE_HEADER, MessageLength), 2);
    // Only a length a mailbox message can have gives a payload that lies inside it.
    if (total < kMinMessageLength || total > kMaxMessageLength) return ERROR_INVALID_PARAMETER;
    const uint32_t n = total - kMinMessageLength;
    if (outputSize < n) return kErrCut;
    if (n > 0) {
        if (!output) return ERROR_INVALID_PARAMETER;
        std::memcpy(output, m + kHeaderSize, n);
    }
    return 0;
}

} // extern "C"
