// The travel direction sense dialog frmDirInput: a serial drive from firmware 3.40 takes the
// position command travel direction as "0 0 0" or "1 0 0"; when a screen reads any other DIR
// it clears its own direction pair and opens this dialog (modal, over itself). OK selects the
// chosen sense on every open screen that has a direction pair (TravelDirectionFace: the I/O
// screen, the position screen) and then, on-line, sends "DIR=0 0 0" or "DIR=1 0 0". The close
// box sends nothing. A screen that is not open is left alone: it reads DIR itself when its
// direction page is next shown.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmDirInput.h"

#include <cstdint>
#include <string>

namespace tunedeck::configurator {

// The sense a choice stands for: the index of the direction pair on the screens and the DIR
// triple written to the drive.
struct TravelDirectionSense {
    int16_t index;
    const char* dir;
};
// optDIR(0) "+ Motion is CCW" gives {0, "0 0 0"}; anything else {1, "1 0 0"}.
TravelDirectionSense travelDirectionSense(bool ccwSelected);

class frmDirInput : public kit::Screen, public Ui::frmDirInput {
    Q_OBJECT
public:
    explicit frmDirInput(ScreenContext& context, QWidget* parent = nullptr);

    kit::ControlArray<kit::OptionButton> optDIR;

    void cmdOK_Click();

protected:
    void Form_Load() override;
    void showEvent(QShowEvent* event) override;

private:
    ScreenContext& ctx_;
};

} // namespace tunedeck::configurator
