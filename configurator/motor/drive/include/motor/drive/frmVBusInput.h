// The "Drive Bus Voltage" dialog frmVBusInput, opened by the motor send over the motor
// screen: asks for the bus voltage the drive runs on, warns when it does not fit the voltage
// class of a motor whose family codes it in the model name, and writes VBUS. Closing it with
// the close box sends nothing.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmVBusInput.h"

namespace tunedeck::configurator {

class frmVBusInput : public kit::Screen, public Ui::frmVBusInput {
    Q_OBJECT
public:
    explicit frmVBusInput(ScreenContext& context, QWidget* parent = nullptr);

    // 0 325 V, 1 160 V, 2 other (txtVBUS), 3 540 V, 4 680 V.
    kit::ControlArray<kit::OptionButton> optvbus;

    void optVBUS_Click(int index);
    int txtVBUS_KeyPress(int keyAscii);
    void cmdOK_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScreenContext& ctx_;
    std::string familyDesc_;
    std::string modelDesc_;
};

} // namespace tunedeck::configurator
