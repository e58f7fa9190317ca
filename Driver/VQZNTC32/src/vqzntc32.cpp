// The Windows 95 card library over the card interface library (libvlmc32.so).
//
// The cards are opened with the first window registration and closed with the last. The
// card interface library delivers each asynchronous card message to one window of ours (the
// relay window, made in the registering thread); the relay turns it into a message block of
// our own layout for every registered window and gives the card interface library's buffer
// back at once. The blocks handed out are remembered, so a release or lock of anything else
// is refused instead of freeing a stranger's memory.
#include "vqzntc32.h"

#include "platform/handles.h"
#include "platform/winmsg.h"
#include "vlmc32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace handles = tunedeck::handles;
namespace winmsg = tunedeck::winmsg;

constexpr const char* kRelayClass = "VQZNTC32Relay";
constexpr int kMaxCards = 8;
constexpr uint32_t kSystemInvalidParameter = 87;

struct State {
    std::mutex m;
    bool open = false;
    VLMC_HANDLE control = VLMC_INVALID_HANDLE_VALUE;
    bool classRegistered = false;
    winmsg::HWND relay = 0;
    std::vector<int> relayCards; // cards the relay window is registered on
    std::map<uint32_t, winmsg::HWND> clients; // process word -> window
    std::set<handles::HGLOBAL> blocks;        // message blocks handed out, not yet released
};

// Never destroyed: a release may come late in process exit.
State& state() {
    static State* s = new State;
    return *s;
}

// The card interface library's codes in the device API's terms.
uint32_t mapError(int err) {
    const auto e = static_cast<uint32_t>(err);
    switch (e) {
    case 0:
        return VQZ_OK;
    case VLMC_ERR_CARD:
        return VQZ_ERROR_CARD_REPLY;
    case VLMC_ERR_TIMEOUT:
        return VQZ_ERROR_TIMEOUT;
    case VLMC_ERR_CUT:
        return VQZ_ERROR_CUT;
    case VLMC_ERR_BAD_ARGUMENT:
    case kSystemInvalidParameter:
        return VQZ_ERROR_ARGUMENT;
    default:
        return VQZ_ERROR_FAILED;
    }
}

void openLocked(State& s) {
    if (s.open) return;
    int err = 0, count = 0;
    VLMC_HANDLE control = VLMC_INVALID_HANDLE_VALUE;
    if (VqiVlmcOpen(&control, &err, &count)) {
        s.open = true;
        s.control = control;
    }
}

void closeLocked(State& s) {
    if (!s.open) return;
    int err = 0;
    VqiVlmcClose(s.control, &err);
    s.open = false;
    s.control = VLMC_INVALID_HANDLE_VALUE;
}

// The card, opening the cards when nothing has yet; 0 when there is no such card.
int cardOf(int16_t card) {
    State& s = state();
    {
        std::lock_guard g(s.m);
        openLocked(s);
    }
    if (card < 1 || card > kMaxCards || !VqiVlmcIsAdapterActive(card)) return 0;
    return card;
}

handles::HGLOBAL makeMessage(uint32_t cardNumber, const std::string& text, char type) {
    handles::HGLOBAL h = handles::globalAlloc(handles::GHND, VQZ_MESSAGE_SIZE);
    if (!h) return 0;
    auto* p = static_cast<char*>(handles::globalLock(h));
    if (!p) {
        handles::globalFree(h);
        return 0;
    }
    std::memcpy(p, &cardNumber, sizeof cardNumber);
    const size_t n = std::min<size_t>(text.size(), VQZ_MESSAGE_TEXT_SIZE - 1);
    std::memcpy(p + VQZ_MESSAGE_TEXT_OFFSET, text.data(), n);
    p[VQZ_MESSAGE_TYPE_OFFSET] = type;
    handles::globalUnlock(h);
    return h;
}

winmsg::LRESULT relayProc(winmsg::HWND hwnd, winmsg::UINT msg, winmsg::WPARAM wParam,
                          winmsg::LPARAM lParam) {
    if (msg != WM_VQ_ASYNC_MESSAGE) return winmsg::DefWindowProc(hwnd, msg, wParam, lParam);
    const auto buffer = static_cast<VLMC_HGLOBAL>(lParam);
    int index = 0, length = 0;
    char* text = nullptr;
    char type = 0;
    if (!VqiVlmcGetErrorBuffer(buffer, &index, &text, &length, &type)) return 0;
    const std::string body(text ? text : "", text && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0);
    VqiVlmcReleaseErrorBuffer(buffer);

    State& s = state();
    std::lock_guard g(s.m);
    for (const auto& [process, window] : s.clients) {
        (void)process;
        handles::HGLOBAL block = makeMessage(static_cast<uint32_t>(index + 1), body, type);
        if (!block) continue;
        s.blocks.insert(block);
        if (!winmsg::PostMessage(window, VQZ_WM_ASYNC_MESSAGE, VQZ_ASYNC_WPARAM,
                                 static_cast<winmsg::LPARAM>(block))) {
            s.blocks.erase(block);
            handles::globalFree(block);
        }
    }
    return 0;
}

// The relay window, registered on every card present; made in the calling thread.
void startRelayLocked(State& s) {
    if (s.relay) return;
    if (!s.classRegistered) s.classRegistered = winmsg::RegisterClass(kRelayClass, &relayProc);
    s.relay = winmsg::CreateWindow(kRelayClass, kRelayClass);
    if (!s.relay) return;
    for (int card = 1; card <= kMaxCards; ++card) {
        int err = 0;
        if (VqiVlmcIsAdapterActive(card) && VqiVlmcRegister(card, s.relay, &err))
            s.relayCards.push_back(card);
    }
}

void stopRelayLocked(State& s) {
    for (int card : s.relayCards) {
        int err = 0;
        VqiVlmcUnregister(card, &err);
    }
    s.relayCards.clear();
    if (s.relay) winmsg::DestroyWindow(s.relay);
    s.relay = 0;
    // Messages still queued for a window that is gone would never be released.
    for (handles::HGLOBAL h : s.blocks) handles::globalFree(h);
    s.blocks.clear();
}

template <class F>
uint32_t fastData(int16_t card, F call) {
    const int c = cardOf(card);
    if (!c) return VQZ_ERROR_NO_CARD;
    int err = 0;
    return call(c, &err) ? VQZ_OK : mapError(err);
}

} // namespace

extern "C" {

uint32_t VQI32ZentaRegister(uint32_t process, uint32_t window) {
    if (!winmsg::IsWindow(window)) return VQZ_ERROR_ARGUMENT;
    State& s = state();
    std::lock_guard g(s.m);
    openLocked(s);
    if (!s.open) return VQZ_ERROR_NO_CARD;
    s.clients[process] = window; // a process word names one window: a new one replaces it
    startRelayLocked(s);
    return VQZ_OK;
}

uint32_t VQI32ZentaUnregister(uint32_t process, uint32_t window) {
    State& s = state();
    std::lock_guard g(s.m);
    auto it = s.clients.find(process);
    if (it == s.clients.end() || it->second != window) return VQZ_ERROR_ARGUMENT;
    s.clients.erase(it);
    if (s.clients.empty()) {
        stopRelayLocked(s);
        closeLocked(s);
    }
    return VQZ_OK;
}

uint32_t VQI32ZentaExecuteCmd(int16_t card, uint32_t process, uint32_t window, uint32_t mode,
                              uint32_t timeout, const char* command, char* buffer, uint32_t size) {
    (void)process;
    (void)window;
    if (!command || !buffer || size == 0 || size > 0x7FFFFFFFu || mode > VQZ_MODE_PUT_FILE)
        return VQZ_ERROR_ARGUMENT;
    std::string hostFile;
    if (mode != VQZ_MODE_COMMAND) {
        // The host file's path is the buffer's text; one that fills the buffer without its
        // terminator is no path.
        const size_t n = strnlen(buffer, size);
        if (n == size || n == 0) {
            buffer[0] = 0;
            return VQZ_ERROR_ARGUMENT;
        }
        hostFile.assign(buffer, n);
    }
    buffer[0] = 0;
    const int c = cardOf(card);
    if (!c) return VQZ_ERROR_NO_CARD;
    int err = 0;
    int replySize = static_cast<int>(size);
    VLMC_BOOL ok;
    switch (mode) {
    case VQZ_MODE_COMMAND:
        ok = VqiVlmcExecuteCmd(c, &err, 0, timeout, command, buffer, &replySize);
        break;
    case VQZ_MODE_GET_FILE:
        ok = VqiVlmcGetFile(c, &err, timeout, hostFile.c_str(), command, buffer, &replySize);
        break;
    default:
        ok = VqiVlmcPutFile(c, &err, timeout, hostFile.c_str(), command, buffer, &replySize);
        break;
    }
    buffer[size - 1] = 0;
    if (ok) return VQZ_OK;
    const uint32_t r = mapError(err ? err : static_cast<int>(kSystemInvalidParameter));
    // Only the card's own error text is a reply; anything else leaves the buffer empty.
    if (r != VQZ_ERROR_CARD_REPLY && r != VQZ_ERROR_CUT) buffer[0] = 0;
    return r;
}

void* VQI32GlobalLock(uint32_t message) {
    State& s = state();
    std::lock_guard g(s.m);
    if (!s.blocks.count(message)) return nullptr;
    return handles::globalLock(message);
}

int32_t VQI32GlobalUnlock(uint32_t message) {
    State& s = state();
    std::lock_guard g(s.m);
    if (!s.blocks.count(message)) return 0;
    return handles::globalUnlock(message) ? 1 : 0;
}

uint32_t VQI32ZentaParseAsyncMessage(const char* source, char* output, uint32_t size) {
    if (!source || !output || size == 0) return VQZ_ERROR_ARGUMENT;
    const size_t n = strnlen(source, size - 1);
    std::memcpy(output, source, n);
    output[n] = 0;
    return source[n] == 0 ? VQZ_OK : VQZ_ERROR_CUT;
}

uint32_t VQI32ZentaReleaseErrorBuffer(uint32_t message) {
    State& s = state();
    std::lock_guard g(s.m);
    auto it = s.blocks.find(message);
    if (it == s.blocks.end()) return VQZ_ERROR_ARGUMENT;
    s.blocks.erase(it);
    handles::globalFree(message);
    return VQZ_OK;
}

uint32_t VQI32ZentaSetSwin(int16_t card, uint32_t, uint32_t value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcSetVin(c, e, value); });
}

uint32_t VQI32ZentaGetSwin(int16_t card, uint32_t, uint32_t* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetVin(c, e, value); });
}

uint32_t VQI32ZentaGetSwout(int16_t card, uint32_t, uint32_t* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetVout(c, e, value); });
}

uint32_t VQI32ZentaGetFastOutputs(int16_t card, uint32_t, uint32_t* word, uint32_t* digitalInputs,
                                  uint32_t* digitalOutputs) {
    if (!word || !digitalInputs || !digitalOutputs) return VQZ_ERROR_ARGUMENT;
    return fastData(card, [&](int c, int* e) {
        return VqiVlmcGetVout(c, e, word) && VqiVlmcGetDin(c, e, digitalInputs) &&
               VqiVlmcGetDout(c, e, digitalOutputs);
    });
}

uint32_t VQI32ZentaGetMCDouble(int16_t card, uint32_t, int32_t index, double* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetMcDouble(c, e, index, value); });
}

uint32_t VQI32ZentaGetMCInt(int16_t card, uint32_t, int32_t index, int32_t* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetMcInteger(c, e, index, value); });
}

uint32_t VQI32ZentaGetHostInt(int16_t card, uint32_t, int32_t index, int32_t* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetHostInteger(c, e, index, value); });
}

uint32_t VQI32ZentaGetHostDouble(int16_t card, uint32_t, int32_t index, double* value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcGetHostDouble(c, e, index, value); });
}

uint32_t VQI32ZentaSetHostInt(int16_t card, uint32_t, int32_t index, int32_t value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcSetHostInteger(c, e, index, value); });
}

uint32_t VQI32ZentaSetHostDouble(int16_t card, uint32_t, int32_t index, double value) {
    return fastData(card, [&](int c, int* e) { return VqiVlmcSetHostDouble(c, e, index, value); });
}

uint32_t VQI32ZentaGetAxisFastData(int16_t card, uint32_t, int32_t axis, double* positionFeedback,
                                   double* velocityFeedback, int16_t* status) {
    return fastData(card, [&](int c, int* e) {
        return VqiVlmcGetAxisData(c, e, axis, positionFeedback, velocityFeedback,
                                  reinterpret_cast<uint16_t*>(status));
    });
}

} // extern "C"
