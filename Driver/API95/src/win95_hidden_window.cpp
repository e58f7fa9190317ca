// The Windows 95 build's hidden window: a card message arrives as the Windows 95 card
// library's message handle, is copied into a VQAsyncMessage block for the handler window, or
// shown in a box when there is none.
#include "internal.h"

#include "vqzntc32.h"

#include "platform/dialogs.h"
#include "platform/handles.h"

#include <cstring>

namespace tunedeck::vqapi {

namespace {

constexpr size_t kTextSize = VQ_ASYNC_TEXT_SIZE;

// The text of a card block as it is shown: the card library's parse of the block's text,
// with its line ends normalised, when the message carries text (wParam 3); else empty.
void displayText(const char* cardBlock, winmsg::WPARAM wParam, char* out) {
    out[0] = 0;
    if (wParam != VQZ_ASYNC_WPARAM) return;
    VQI32ZentaParseAsyncMessage(cardBlock + VQZ_MESSAGE_TEXT_OFFSET, out, kTextSize);
    out[kTextSize - 1] = 0;
    normalizeLineEnds(out);
}

// Copies the card block into a new VQAsyncMessage block; 0 when none can be made.
handles::HGLOBAL copyBlock(const char* cardBlock, winmsg::WPARAM wParam) {
    handles::HGLOBAL block = handles::globalAlloc(handles::GHND, VQ_ASYNC_MESSAGE_SIZE);
    if (!block) return 0;
    auto* p = static_cast<char*>(handles::globalLock(block));
    if (!p) {
        handles::globalFree(block);
        return 0;
    }
    std::memcpy(p, cardBlock, 4);
    p[VQ_ASYNC_TYPE_OFFSET] = cardBlock[VQZ_MESSAGE_TYPE_OFFSET];
    displayText(cardBlock, wParam, p + VQ_ASYNC_TEXT_OFFSET);
    handles::globalUnlock(block);
    return block;
}

} // namespace

winmsg::LRESULT win95HiddenWindowProc(winmsg::HWND hwnd, winmsg::UINT msg, winmsg::WPARAM wParam,
                                      winmsg::LPARAM lParam) {
    if (msg != WM_VQ_ASYNC_MESSAGE) return hiddenWindowProc(hwnd, msg, wParam, lParam);
    auto ctx = currentContext();
    if (!ctx) return winmsg::DefWindowProc(hwnd, msg, wParam, lParam);
    const auto message = static_cast<uint32_t>(lParam);
    if (ctx->asyncEnable != 1 || lParam == 0) {
        VQI32ZentaReleaseErrorBuffer(message);
        return 0;
    }
    if (ctx->handler != 0) {
        const auto* card = static_cast<const char*>(VQI32GlobalLock(message));
        if (!card) {
            VQI32ZentaReleaseErrorBuffer(message);
            return 0;
        }
        handles::HGLOBAL block = copyBlock(card, wParam);
        VQI32GlobalUnlock(message);
        if (!block) {
            VQI32ZentaReleaseErrorBuffer(message);
            return 0;
        }
        if (winmsg::PostMessage(ctx->handler, WM_VQ_ASYNC_MESSAGE, wParam,
                                static_cast<winmsg::LPARAM>(block))) {
            VQI32ZentaReleaseErrorBuffer(message);
            return 0;
        }
        handles::globalFree(block);
    }
    // No handler window, or it could not be reached: the text in a box with the system's
    // default caption. Only a block of a card message's size is read; anything else is
    // dropped like a block that cannot be locked.
    if (const auto* card = static_cast<const char*>(handles::globalLock(message))) {
        const bool whole = handles::globalSize(message) >= VQZ_MESSAGE_SIZE;
        char text[kTextSize] = {};
        if (whole) displayText(card, wParam, text);
        handles::globalUnlock(message);
        if (whole) {
            dialogs::MessageBoxRequest box; // no title: the default caption; OK, no owner
            box.text = text;
            dialogs::messageBox(box);
        }
    }
    VQI32ZentaReleaseErrorBuffer(message);
    return 0;
}

} // namespace tunedeck::vqapi
