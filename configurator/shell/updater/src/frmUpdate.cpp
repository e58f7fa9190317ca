/*
 * Drives a MotorDbUpdate session from a Qt window. A 100 ms timer and one notifier per socket and
 * direction both lead to pump(), which lets the session do what is ready without waiting. The
 * session answers through listener callbacks that fill the labels and the bar. After a step
 * settle() brings the notifiers in line with the session's sockets and, once an outcome is there,
 * stops the timer, shows the box that belongs to it and unloads the window; a stalled session
 * keeps the window open until it is closed.
 */
#include "updater/frmUpdate.h"

#include "kit/text.h"

#include "platform/vbrt.h"

#include <QHBoxLayout>
#include <QProcess>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tunedeck::updater {

namespace {

QString fromBytes(const std::string& text) {
    return kit::fromCp1252(text);
}

// The progress bar counts in ints; large sizes are shown scaled.
int scaled(std::int64_t v, std::int64_t max) {
    const std::int64_t limit = std::numeric_limits<int>::max();
    if (max <= limit) return static_cast<int>(std::clamp<std::int64_t>(v, 0, limit));
    // The divisor is one more than the whole quotient, which keeps the result inside an int: for a
    // max of 5000000000 the quotient is 2, the divisor 3, and a full bar stands at 1666666666.
    return static_cast<int>(v / (max / limit + 1));
}

} // namespace

// The default launcher: no arguments, the program's own folder as working directory, and a process
// that goes on after this one ends.
bool startDetached(const std::filesystem::path& program) {
    return QProcess::startDetached(QString::fromStdString(program.string()), {},
                                   QString::fromStdString(program.parent_path().string()));
}

frmUpdate::frmUpdate(UpdaterSettings settings, UpdaterOptions options, QWidget* parent)
    : kit::Screen(parent), settings_(std::move(settings)), options_(std::move(options)) {
    if (!options_.launcher) options_.launcher = startDetached;
    setupUi(this);
    // A fixed tool window: no buttons to shrink or enlarge it, not in the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Room for three lines of status.
    lblStatus->setMinimumHeight(lblStatus->fontMetrics().lineSpacing() * 3);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    // Time-outs and host look-ups are looked at even while no socket stirs.
    tick_.setInterval(100);
    connect(&tick_, &QTimer::timeout, this, [this] { pump(); });
}

frmUpdate::~frmUpdate() {
    // The notifiers are created without a parent, so the map is their owner and Qt deletes none of
    // them by itself.
    for (auto& [key, n] : notifiers_) delete n;
}

void frmUpdate::Form_Load() {
    ProgressBar->setMinimum(0);
    ProgressBar->setMaximum(1);
    ProgressBar->setValue(0);
    lblStatus->clear();
    lblStatus2->clear();
    lastOutcome_ = MotorDbUpdate::Outcome::Running;
    FtpGet::Listener l;
    l.status = [this](const std::string& t) { lblStatus->setText(fromBytes(t)); };
    l.byteCount = [this](const std::string& t) { lblStatus2->setText(fromBytes(t)); };
    l.progress = [this](std::int64_t max, std::int64_t value) {
        // A transfer without an announced size reports a max of 0; minimum and maximum are then
        // both 0, which Qt draws as a busy bar.
        int m = scaled(max, max);
        ProgressBar->setMaximum(std::max(m, 0));
        ProgressBar->setValue(std::min(scaled(value, max), ProgressBar->maximum()));
    };
    session_ = std::make_unique<MotorDbUpdate>(settings_, options_, std::move(l));
    session_->start();
    tick_.start();
    settle();
}

void frmUpdate::cmdCancel_Click() {
    if (session_) session_->cancel();
    settle();
    // A window whose session already ended (an error shown, a short transfer) closes too.
    if (isLoaded() && !settling_) unload();
}

void frmUpdate::Form_Unload(int& cancel) {
    (void)cancel;
    tick_.stop();
    if (session_) session_->cancel();
    watchSockets();
}

void frmUpdate::pump() {
    if (!session_ || session_->finished()) return;
    session_->pump(0);
    settle();
}

void frmUpdate::watchSockets() {
    std::map<std::pair<int, int>, bool> wanted;
    if (session_)
        for (const pollfd& p : session_->pollSet()) {
            if (p.events & POLLIN) wanted[{p.fd, QSocketNotifier::Read}] = true;
            if (p.events & POLLOUT) wanted[{p.fd, QSocketNotifier::Write}] = true;
        }
    for (auto it = notifiers_.begin(); it != notifiers_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // This can run inside the activated signal of the very notifier being dropped, so it is
        // disabled now and deleted only when control is back in the event loop.
        it->second->setEnabled(false);
        it->second->deleteLater();
        it = notifiers_.erase(it);
    }
    for (const auto& [key, on] : wanted) {
        if (notifiers_.count(key)) continue;
        auto* n = new QSocketNotifier(key.first, static_cast<QSocketNotifier::Type>(key.second));
        connect(n, &QSocketNotifier::activated, this, [this] { pump(); });
        notifiers_[key] = n;
    }
}

void frmUpdate::settle() {
    if (settling_) return;
    watchSockets();
    if (!session_ || !session_->finished()) return;
    auto outcome = session_->outcome();
    if (outcome == MotorDbUpdate::Outcome::Stalled) {
        lastOutcome_ = outcome; // a socket error only shows its text; the window waits for Cancel
        tick_.stop();
        return;
    }
    if (outcome == MotorDbUpdate::Outcome::Running) return;
    // While the box is open, settle() returns at once and Cancel does not unload; the unloading is
    // left to the lines below.
    settling_ = true;
    tick_.stop();
    lastOutcome_ = outcome;
    auto box = outcomeBox(*session_);
    if (box && boxBeforeClosing(outcome)) dialogs::messageBox(*box);
    settling_ = false;
    if (isLoaded()) unload();
    if (box && !boxBeforeClosing(outcome)) dialogs::messageBox(*box);
}

} // namespace tunedeck::updater
