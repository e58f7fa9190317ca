// The jerk dialog frmJerk: the current axis's jerk and maximum jerk, two axis property
// boxes, read once when the dialog loads. Opened only from the controller axis properties
// screen on a VLSC axis.
#pragma once

#include "context/screen_context.h"
#include "kit/screen.h"
#include "ui_frmJerk.h"

namespace tunedeck::configurator {

class frmJerk : public kit::Screen, public Ui::frmJerk {
    Q_OBJECT
public:
    explicit frmJerk(ScreenContext& context, QWidget* parent = nullptr);

    void pbtAxisJerkDefault_Click();
    void pbtAxisJerkMaximumDefault_Click();

protected:
    void Form_Load() override;

private:
    ScreenContext& ctx_;
};

} // namespace tunedeck::configurator
