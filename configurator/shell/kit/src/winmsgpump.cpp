#include "kit/winmsgpump.h"

#include "platform/winmsg.h"

#include <QSocketNotifier>

namespace tunedeck::kit {

WinmsgPump::WinmsgPump(QObject* parent) : QObject(parent) {
    notifier_ = new QSocketNotifier(winmsg::queueFd(), QSocketNotifier::Read, this);
    // The eventfd stays readable while anything waits, so one run per notification is enough:
    // what arrives meanwhile raises the notifier again.
    connect(notifier_, &QSocketNotifier::activated, this, [this] { pumpNow(); });
}

size_t WinmsgPump::pumpNow() {
    size_t n = winmsg::ProcessPendingMessages();
    // The pump stops in front of a WM_QUIT; take it, or the queue would stay readable.
    winmsg::MSG m;
    if (winmsg::PeekMessage(m, false) && m.message == winmsg::WM_QUIT) {
        winmsg::PeekMessage(m, true);
        emit quitRequested(static_cast<int>(m.wParam));
    }
    return n;
}

void WinmsgPump::setEnabled(bool on) { notifier_->setEnabled(on); }

} // namespace tunedeck::kit
