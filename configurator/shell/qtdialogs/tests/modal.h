// Drives a modal dialog from inside its own event loop: the test schedules what to do with the
// next modal widget, then makes the call that shows it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tunedeck::qtdialogs::test {

// Runs `act` once on the first visible modal widget of type W that is not `except`. When none
// appears within `timeoutMs`, the test fails and whatever modal widget is up is closed, so a
// test never hangs.
template <class W = QWidget>
void onModal(std::function<void(W*)> act, QWidget* except = nullptr, int timeoutMs = 4000) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != except && modal->isVisible()) {
            if (auto* w = qobject_cast<W*>(modal)) {
                timer->stop();
                timer->deleteLater();
                act(w);
                return;
            }
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << W::staticMetaObject.className() << " appeared";
            if (modal) modal->close();
        }
    });
    timer->start(5);
}

} // namespace tunedeck::qtdialogs::test
