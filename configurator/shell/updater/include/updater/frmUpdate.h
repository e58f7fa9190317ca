// The window of the motor-database update: shown modal from the Help menu's
// "MOTOR DATABASE UPDATE"; starts the download as it loads and closes itself when the
// updater has been started, when the server has none, on a wrong reply, on a failure, when
// a transfer is cut short (after its box) or when the user cancels. A socket error only
// shows its text; the user may then cancel.
#pragma once

#include "kit/screen.h"
#include "ui_frmUpdate.h"
#include "updater/update.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>

namespace tunedeck::updater {

// Starts a program detached, in a normal window; the program's default.
bool startDetached(const std::filesystem::path& program);

// The controls are declared in forms/frmUpdate.ui and are members under their names.
class frmUpdate : public kit::Screen, public Ui::frmUpdate {
    Q_OBJECT
public:
    // `options.launcher` empty: startDetached.
    explicit frmUpdate(UpdaterSettings settings, UpdaterOptions options = {},
                       QWidget* parent = nullptr);
    ~frmUpdate() override;


    void cmdCancel_Click();

    // The session of the current loading (nullptr when not loaded).
    const MotorDbUpdate* session() const { return session_.get(); }
    // How the last loading ended.
    MotorDbUpdate::Outcome lastOutcome() const { return lastOutcome_; }

protected:
    void Form_Load() override;
    void Form_Unload(int& cancel) override;

private:
    void pump();
    void watchSockets();
    void settle();

    UpdaterSettings settings_;
    UpdaterOptions options_;
    std::unique_ptr<MotorDbUpdate> session_;
    std::map<std::pair<int, int>, QSocketNotifier*> notifiers_; // (fd, type)
    QTimer tick_;
    bool settling_ = false;
    MotorDbUpdate::Outcome lastOutcome_ = MotorDbUpdate::Outcome::Running;
};

} // namespace tunedeck::updater
