// The settings pages both command screens carry, each a component over the screen's own
// controls and told which screen it serves: the input-function lists, the homing settings
// and the acceleration, profile and active-disable settings. Each reads with errors not
// shown and sends with errors shown, and reads and sends nothing off-line or in demo mode.
#pragma once

#include "kit/controls.h"
#include "kit/parambox.h"
#include "kit/picturebutton.h"
#include "motion/settings.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tunedeck::configurator::motion {

// The three input-function lists of the "Status and Configuration" frame.
class InputModeLists {
public:
    InputModeLists(CommandScreen screen, std::array<kit::ComboBox*, 3> lists, int16_t& suppress);
    // Builds the table for the device kind and firmware, fills the lists, selects entries
    // 1, 2 and 3 (sending nothing).
    void FillInputModeLists();
    // Reads IN1MODE..IN3MODE and selects the drive's functions (on-line only).
    void ShowInputModes();
    // The user's selection in list n (1 to 3).
    void Click(int n);

private:
    void select(int n, int mode);
    CommandScreen screen_;
    std::array<kit::ComboBox*, 3> lists_;
    int16_t& suppress_;
};

// The homing page's type options, velocity boxes and state label.
struct HomingControls {
    kit::ControlArray<kit::OptionButton>* optHOMETYPE = nullptr;
    kit::ParameterBox* txtHOMESPD = nullptr;
    kit::ParameterBox* txtMISPEED0 = nullptr;
    QLabel* lblMISPEED0 = nullptr;
    QLabel* lblMISPEED0Units = nullptr;
    QLabel* lblHOMESPDunits = nullptr;
    QLabel* lblHOMESPDMin = nullptr;
    QLabel* lblHOMESPDMax = nullptr;
    QLabel* lblHOMESTATE = nullptr;
    QAbstractButton* pbtMH = nullptr;
    // The command-input screen's analog position mode homing frame and its normalize pair.
    QWidget* fraAnalogHoming = nullptr;
    kit::ControlArray<kit::OptionButton>* optNormalize = nullptr;
};

class HomingSettings {
public:
    HomingSettings(CommandScreen screen, HomingControls controls, int16_t& suppress);
    void Load();                       // tool tips and disabled types by device kind, or the normalize option
    void Layout();                     // when the page is shown
    void Refresh(InputModeLists& lists);  // when the page is activated
    void TypeClick(int index);
    // The normalize option (command-input screen): gHomeNoNormalize and the type options'
    // tool tips follow it; nothing is sent.
    void NormalizeClick(int index);
    void HomingSpeedEnter();
    void ShowHomeState();              // the poll's homing-state display
    long HelpContext() const { return HomeTypeHelpContext(screen_); }

private:
    CommandScreen screen_;
    HomingControls c_;
    int16_t& suppress_;
};

// The "&Accel/Decel Settings" page.
struct AccelControls {
    kit::ParameterBox *txtACC = nullptr, *txtDEC = nullptr, *txtDECSTOP = nullptr, *txtDISSPEED = nullptr,
                      *txtDISTIME = nullptr, *txtDISDELAY = nullptr, *txtPROFSCRV = nullptr;
    kit::ControlArray<kit::OptionButton>* optPROFMODE = nullptr;
    kit::ControlArray<kit::OptionButton>* optActFault = nullptr;
    QLabel *lblAccMin = nullptr, *lblAccMax = nullptr, *lblDecMin = nullptr, *lblDecMax = nullptr;
    QLabel *lblACCunits = nullptr, *lblDECunits = nullptr, *lblDECSTOPunits = nullptr, *lblDISSPEEDunits = nullptr;
    QLabel *lblDecStopMin = nullptr, *lblDecStopMax = nullptr, *lblDISSPEEDMin = nullptr, *lblDISSPEEDMax = nullptr;
    QLabel *lblDISTIMEMax = nullptr;
    QLabel *lblPROFSCRV1 = nullptr, *lblPROFSCRV2 = nullptr, *lblPROFSCRVMin = nullptr, *lblPROFSCRVMax = nullptr;
    QAbstractButton *pbtACCDefault = nullptr, *pbtDECDefault = nullptr, *pbtDECSTOPDefault = nullptr,
                    *pbtDISSPEEDDefault = nullptr, *pbtDISTIMEDefault = nullptr, *pbtDISDELAYDefault = nullptr;
    QWidget *fra3DMCAccProps = nullptr, *fra3DDISSPEED = nullptr, *fra3DDISTIME = nullptr, *fra3DPROFMODE = nullptr;
};

class AccelSettings {
public:
    AccelSettings(CommandScreen screen, AccelControls controls, int16_t& suppress);
    void Load();      // the screen load's presets and limits
    void Layout();    // when the page is shown
    void Refresh();   // when the page is activated
    void ProfileClick(int index);
    void ActFaultClick(int index);
    void Default(kit::ParameterBox* box);

private:
    CommandScreen screen_;
    AccelControls c_;
    int16_t& suppress_;
};

} // namespace tunedeck::configurator::motion
