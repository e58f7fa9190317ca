// The operation-mode screen frmOpmodeCfg: the drive's operation mode picked from the modes its
// device kind, family and firmware offer. On-line the pick goes through the communication
// layer's confirmed mode change and the list then shows the mode the drive reports; off-line
// and in demo mode the pick is only stored (gOpmode). A SERCOS drive behind the motion
// controller has no mode to set here: the screen unloads itself at load.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmOpmodeCfg.h"

#include <cstdint>

namespace tunedeck::configurator {

class frmOpmodeCfg : public kit::Screen, public Ui::frmOpmodeCfg, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmOpmodeCfg(ScreenContext& context, QWidget* parent = nullptr);

    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;

    // Screen state: activation guard, closing flag, click-suppress flag.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    void cboOpmode_Click();
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtTerminal_Click();
    void pbtExit_Click();

    void FillOpmodeList();
    void CheckOpmodeDevice();
    void SelectOpmode(int16_t mode);

    void pollPass() override;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    void setPair(kit::ControlArray<kit::OptionButton>& pair, int index);

    ScreenContext& ctx_;
};

} // namespace tunedeck::configurator
