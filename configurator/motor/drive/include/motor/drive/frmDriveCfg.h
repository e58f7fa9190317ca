// The drive configuration screen frmDriveCfg: what is known about the current axis
// (amplifier, feedback, firmware; a serial drive's own version banner), the amplifier's
// serial number, the bus voltage the drive is set for (and Set, which writes a new one and
// configures the drive again), and the drive's DIP switch drawn with the meaning of each
// switch. Below: the axis and system enable pairs, Stop, Save, Terminal and Close.
//
// Off-line and in demo mode nothing is sent: the list and the serial number show example
// texts and the enable pairs mirror gAxisEnable / gSystemEnable.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmDriveCfg.h"

#include <array>
#include <cstdint>

class QFrame;
class QLabel;

namespace tunedeck::configurator {

class frmDriveCfg : public kit::Screen, public Ui::frmDriveCfg, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmDriveCfg(ScreenContext& context, QWidget* parent = nullptr);

    kit::ControlArray<kit::OptionButton> optvbus;
    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;
    // The switch pictures and captions, switch n at index n - 1.
    std::array<QFrame*, 10> shpOn{};
    std::array<QFrame*, 10> shpOff{};
    std::array<QLabel*, 10> lblOn{};
    std::array<QLabel*, 10> lblOff{};

    // Screen state: activation guard, closing flag, click-suppress flag.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;

    // EnableOptionButtons (ReadEnableState selects the pairs).
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Handlers.
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void optVBUS_Click(int index);
    // Enter (13) reformats the "other" voltage; returns the key left for the box (0: consumed).
    int txtVBUS_KeyPress(int keyAscii);
    void pbtVBUS_Click();
    void pbtUpdate_Click();
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtTerminal_Click();
    void pbtExit_Click();

    void ArrangeFrames();
    void ShowDriveInfo();
    void ShowSerialNumber();
    void ShowBusVoltage();
    void SetDipLabels();
    void SetDipLabelsOld();
    void ShowDipSwitch();
    void ShowDipSwitchOld();

    void pollPass() override;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onLine() const;
    bool nanoClass() const;
    void setDipCaptions(bool firmware200);
    void showSwitches(int switches, bool controllerConversion, bool olderFirmware);
    void setPair(kit::ControlArray<kit::OptionButton>& pair, int index);
    void addLine(const std::string& text);

    ScreenContext& ctx_;
};

} // namespace tunedeck::configurator
