#include "kit/screen.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>

namespace tunedeck::kit {

namespace {

int loopLevel() { return QThread::currentThread()->loopLevel(); }

} // namespace

// ---------------------------------------------------------------------------------------
// PollLoop

PollLoop::PollLoop(std::function<void()> pass, QObject* parent)
    : QObject(parent), pass_(std::move(pass)) {
    timer_.setInterval(kPollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void PollLoop::start() {
    level_ = loopLevel();
    timer_.start();
}

void PollLoop::stop() { timer_.stop(); }

bool PollLoop::suspended() const { return loopLevel() > level_; }

void PollLoop::tick() {
    if (suspended()) return;
    if (skip_ && skip_()) return;
    pollOnce();
}

void PollLoop::pollOnce() {
    if (inPass_) return;
    inPass_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inPass_};
    ++passes_;
    if (pass_) pass_();
}

// ---------------------------------------------------------------------------------------
// Communication wait

bool waitWithoutInput(const std::function<bool()>& done, const clock::Deadline& deadline,
                      std::chrono::milliseconds step) {
    if (done()) return true;
    if (deadline.expired()) return false;
    QEventLoop loop;
    bool result = false;
    QTimer check;
    check.setInterval(static_cast<int>(step.count()));
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        result = done();
        if (result || deadline.expired()) loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

// ---------------------------------------------------------------------------------------
// Screen

Screen::Screen(QWidget* parent) : QDialog(parent), poll_([this] { pollPass(); }, this) {
    setModal(true);
}

void Screen::load() {
    if (loaded_) return;
    loaded_ = true;
    closing_ = false;
    Form_Load();
}

int Screen::showModal() {
    load();
    if (!loaded_) return result();
    // The activation runs once the screen is shown, inside its own event loop, so that the
    // poll loop it starts belongs to that loop's level.
    QTimer::singleShot(0, this, [this] {
        if (loaded_ && isVisible()) Form_Activate();
    });
    return exec();
}

bool Screen::unload() { return requestUnload(kFormCode); }

bool Screen::requestUnload(int mode) {
    if (!loaded_ || unloading_) return false;
    unloading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{unloading_};
    int cancel = 0;
    Form_QueryUnload(cancel, mode);
    if (cancel != 0) return false;
    closing_ = true;
    cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
        closing_ = false;
        return false;
    }
    poll_.stop();
    loaded_ = false;
    QDialog::done(QDialog::Accepted);
    return true;
}

void Screen::closeEvent(QCloseEvent* event) {
    if (!loaded_ || requestUnload(kFormControlMenu))
        event->accept();
    else
        event->ignore();
}

void Screen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Screen::reject() {
    // Reached through the window system's close requests; goes the way of the close box.
    requestUnload(kFormControlMenu);
}

} // namespace tunedeck::kit
