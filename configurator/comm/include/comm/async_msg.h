// AsynMsg: asynchronous device messages shown to the user. The device list's window
// receives WM_VQ_ASYNC_MESSAGE through a replaced window procedure; error messages are
// shown in a "RUNTIME ERROR" box, the others dropped, and every other window message goes
// on to the list's own procedure.
#pragma once

#include "platform/winmsg.h"

#include <string>

namespace tunedeck::configurator::AsynMsg {

// Replaces hWnd's window procedure by AsyncWindowProc and keeps the old one in
// gOldWindowProc.
void HookAsyncWindow(winmsg::HWND& hWnd);
winmsg::LRESULT AsyncWindowProc(winmsg::HWND hWnd, winmsg::UINT msg, winmsg::WPARAM wParam,
                                winmsg::LPARAM lParam);
// Whether a message of this type and text is shown: type "E" or "D", or "ERROR" in the
// upper-cased text.
bool IsShown(char type, const std::string& text);

} // namespace tunedeck::configurator::AsynMsg
