// The serial communication settings frmComSet ("Communications Setup"): the COM port, the
// baud rate (9600 or 19200) and the communication mode of the serial link, opening or
// closing the port on Apply and OK, and a picture of the drive's configuration DIP switch
// read from its "DIP" and "ADDR" variables. Drives from firmware 2.00 on have ten switches,
// older ones eight.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include "ui_frmComSet.h"

#include <array>
#include <cstdint>
#include <string>

class QFrame;
class QLabel;

namespace tunedeck::configurator {

class frmComSet : public kit::Screen, public Ui::frmComSet {
    Q_OBJECT
public:
    explicit frmComSet(ScreenContext& context, QWidget* parent = nullptr);

    // Control arrays: optCom(0) On-line, optCom(4) Off-line, optCom(5) Demo; optBaud(0) 9600,
    // optBaud(1) 19200; the switches 1 to 10 of the DIP picture.
    kit::ControlArray<kit::OptionButton> optCom;
    kit::ControlArray<kit::OptionButton> optBaud;
    std::array<QFrame*, 11> shpOff{};
    std::array<QFrame*, 11> shpOn{};
    std::array<QLabel*, 11> lblOff{};
    std::array<QLabel*, 11> lblOn{};

    // The layout's figures in twips (the switch body, the bracket, the Update button's and
    // the address's tops) and the bracket's font size, as the layout set them.
    struct Geometry {
        int bodyHeight = 0;
        int bracketHeight = 0;
        double bracketFontSize = 0;
        int updateTop = 0;
        int addrTop = 0;
    };
    const Geometry& geometry() const { return mGeometry; }

    void SetEightSwitchLayout();
    void SetTenSwitchLayout();
    void UpdateDipSwitches();
    void ShowDipSwitches8();
    void ShowDipSwitches10();

    // Handlers.
    void ComPortCombo1_Click() {}
    void optBaud_Click(int index);
    void cmdApply_Click();
    void cmdComOK_Click();
    void cmdCancel_Click();
    void pbtUpdate_Click() { UpdateDipSwitches(); }

    // What the screen shows, as the tests read it: whether switch i is at 1, and whether it is
    // shown at all.
    bool switchOn(int i) const;
    bool switchShown(int i) const;
    int32_t chosenPort() const { return mChosenPort; }
    int32_t chosenBaud() const { return mChosenBaud; }
    int32_t driveDipBaud() const { return mDriveDipBaud; }

protected:
    void Form_Load() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    // Apply's steps; false when the screen must stay as it is (the user asked to change the
    // settings after a failed open).
    bool apply();
    void showDipSwitches(int count);
    // Puts switch i at 0 or 1: its levers and, for switches 6 to 10, its captions' colours.
    void setSwitch(int i, bool on);
    void setLayout(bool ten);

    ScreenContext& ctx_;
    int32_t mChosenPort = 1;
    int32_t mChosenBaud = 9600;
    int32_t mDriveDipBaud = 0;
    Geometry mGeometry;
};

} // namespace tunedeck::configurator
