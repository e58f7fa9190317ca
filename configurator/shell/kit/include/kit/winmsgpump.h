// Pumps the calling thread's window-message queue from the Qt event loop: one socket notifier
// on the queue's eventfd runs ProcessPendingMessages() whenever messages wait, so messages
// posted from other threads (asynchronous device messages) reach their window procedures on
// the user-interface thread, between other events, never inside a handler's own code. A
// WM_QUIT posted to the thread is taken from the queue and reported as quitRequested.
#pragma once

#include <QObject>

#include <cstddef>

class QSocketNotifier;

namespace tunedeck::kit {

class WinmsgPump : public QObject {
    Q_OBJECT
public:
    // Create on the thread whose queue it pumps.
    explicit WinmsgPump(QObject* parent = nullptr);

    // Handles what waits now; returns the number of posted messages dispatched.
    size_t pumpNow();
    void setEnabled(bool on);

signals:
    void quitRequested(int exitCode);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tunedeck::kit
