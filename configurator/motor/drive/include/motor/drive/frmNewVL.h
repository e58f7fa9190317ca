// The start-up wizard frmNewVL ("New Amplifier Startup"): leads the user through the set-up
// of a new amplifier one screen at a time (drive, motor, feedback, operation mode, tuning
// with the offer to save in the drive's EEPROM), backs the drive's configuration up to a
// drive variable file (*.VLV) and finishes. Start/Next runs the next step; a step button the
// wizard has reached runs its step again. While the wizard is open gWizardActive is -1 and
// the step screens show their guidance box.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmNewVL.h"

#include <QToolButton>

#include <array>
#include <cstdint>
#include <string>

namespace tunedeck::configurator {

class frmNewVL : public kit::Screen, public Ui::frmNewVL {
    Q_OBJECT
public:
    explicit frmNewVL(ScreenContext& context, QWidget* parent = nullptr);

    std::array<QToolButton*, 7> pbtNew{};
    // The step Start runs next, 0 to 6.
    int16_t mStep = 0;

    void pbtStart_Click();
    void pbtNew_Click(int index);
    void pbtExit_Click();
    void pbtHelp_Click();

protected:
    void Form_Load() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    void Backup();
    // The backup's end: the finish button and text.
    void FinishBackup();
    // Writes the backup to the file chosen; false (after saying why) when it was not written.
    bool WriteBackup(const std::string& path);

    ScreenContext& ctx_;
};

} // namespace tunedeck::configurator
