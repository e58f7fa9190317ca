/*
 * Puts its own window procedure in front of a window's, so that asynchronous messages from the
 * device API reach the user as error boxes. The procedure it replaced is kept in the shared
 * globals, and messages of other kinds are passed on to it.
 */
#include "comm/async_msg.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "detail.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator {

using namespace detail;

bool AsynMsg::IsShown(char type, const std::string& text) {
    // InStr gives 0 when nothing is found; upper-casing first lets "Axis error 5" match whatever
    // its type.
    return type == 'E' || type == 'D' || vbrt::InStr(vbrt::UCase(text), "ERROR") > 0;
}

void AsynMsg::HookAsyncWindow(winmsg::HWND& hWnd) {
    G().gOldWindowProc = winmsg::SetWindowProc(hWnd, &AsynMsg::AsyncWindowProc);
}

winmsg::LRESULT AsynMsg::AsyncWindowProc(winmsg::HWND hWnd, winmsg::UINT msg, winmsg::WPARAM wParam,
                                         winmsg::LPARAM lParam) {
    if (msg != WM_VQ_ASYNC_MESSAGE)
        return winmsg::CallWindowProc(G().gOldWindowProc, hWnd, msg, wParam, lParam);
    const VqApi& api = vqApi();
    TextBuffer text(1000);
    char type = 0;
    VQApiErrorCode r = api.VQAsyncGetMessage
                           ? api.VQAsyncGetMessage(static_cast<VQHGLOBAL>(lParam), text.data(), text.length(), &type)
                           : VQ_ERROR_NOT_INSTALLED;
    if (r != 0) {
        box("Error getting async message", dialogs::Buttons::OK, dialogs::Icon::Critical, "RUNTIME ERROR");
        return 0;
    }
    std::string t = text.text();
    // Other messages are fetched and dropped without a box.
    if (IsShown(type, t))
        box(vbrt::Trim(t), dialogs::Buttons::OK, dialogs::Icon::Critical, "RUNTIME ERROR");
    return 0;
}

} // namespace tunedeck::configurator
