// The settings pages both command screens carry, each a component over the screen's own
// controls and told which screen it serves: the input-function lists, the homing settings
// and the acceleration, profile and active-disable settings. Each reads with errors not
// shown and sends with errors shown, and reads and sends nothing off-line or in demo mode.
#pragma once

#include "kit/controls.h"
#include "kit/parambox.h"
#include "kit/picturebutton.h"
#include "kit/uiform.h"
#include "motion/settings.h"
#include "screens/help.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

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

// ---- the frame both command screens share ----
// Both forms carry these controls under the same names and both screens the same handler
// names; what differs between them (the command-input screen's analog homing frame and
// normalize pair, the generator's controller acceleration frame) each screen adds itself.

template <class Screen>
HomingControls HomingControlsOf(Screen& s) {
    HomingControls hc;
    hc.optHOMETYPE = &s.optHOMETYPE;
    hc.txtHOMESPD = s.txtHOMESPD;
    hc.txtMISPEED0 = s.txtMISPEED0;
    hc.lblMISPEED0 = s.lblMISPEED0;
    hc.lblMISPEED0Units = s.lblMISPEED0Units;
    hc.lblHOMESPDunits = s.lblHOMESPDunits;
    hc.lblHOMESPDMin = s.lblHOMESPDMin;
    hc.lblHOMESPDMax = s.lblHOMESPDMax;
    hc.lblHOMESTATE = s.lblHOMESTATE;
    hc.pbtMH = s.pbtMH;
    return hc;
}

template <class Screen>
AccelControls AccelControlsOf(Screen& s) {
    AccelControls ac;
    ac.txtACC = s.txtACC;
    ac.txtDEC = s.txtDEC;
    ac.txtDECSTOP = s.txtDECSTOP;
    ac.txtDISSPEED = s.txtDISSPEED;
    ac.txtDISTIME = s.txtDISTIME;
    ac.txtDISDELAY = s.txtDISDELAY;
    ac.txtPROFSCRV = s.txtPROFSCRV;
    ac.optPROFMODE = &s.optPROFMODE;
    ac.optActFault = &s.optActFault;
    ac.lblAccMin = s.lblAccMin;
    ac.lblAccMax = s.lblAccMax;
    ac.lblDecMin = s.lblDecMin;
    ac.lblDecMax = s.lblDecMax;
    ac.lblACCunits = s.lblACCunits;
    ac.lblDECunits = s.lblDECunits;
    ac.lblDECSTOPunits = s.lblDECSTOPunits;
    ac.lblDISSPEEDunits = s.lblDISSPEEDunits;
    ac.lblDecStopMin = s.lblDecStopMin;
    ac.lblDecStopMax = s.lblDecStopMax;
    ac.lblDISSPEEDMin = s.lblDISSPEEDMin;
    ac.lblDISSPEEDMax = s.lblDISSPEEDMax;
    ac.lblDISTIMEMax = s.lblDISTIMEMax;
    ac.lblPROFSCRV1 = s.lblPROFSCRV1;
    ac.lblPROFSCRV2 = s.lblPROFSCRV2;
    ac.lblPROFSCRVMin = s.lblPROFSCRVMin;
    ac.lblPROFSCRVMax = s.lblPROFSCRVMax;
    ac.pbtACCDefault = s.pbtACCDefault;
    ac.pbtDECDefault = s.pbtDECDefault;
    ac.pbtDECSTOPDefault = s.pbtDECSTOPDefault;
    ac.pbtDISSPEEDDefault = s.pbtDISSPEEDDefault;
    ac.pbtDISTIMEDefault = s.pbtDISTIMEDefault;
    ac.pbtDISDELAYDefault = s.pbtDISDELAYDefault;
    ac.fra3DDISSPEED = s.fra3DDISSPEED;
    ac.fra3DDISTIME = s.fra3DDISTIME;
    ac.fra3DPROFMODE = s.fra3DPROFMODE;
    return ac;
}

// The handlers of the shared frame: the enable pairs, homing speed and type, profile and
// active-disable options, the acceleration defaults, and the buttons below the pages (Stop,
// Save, Close, Terminal, the linear converter, the homing type's help). Their texts get room.
template <class Screen>
void WireSharedFrame(Screen& s) {
    s.txtHOMESPD->Enter = [&s] { s.homing().HomingSpeedEnter(); };
    s.optEnable.Click = [&s](int i) { s.optEnable_Click(i); };
    s.optSysEnable.Click = [&s](int i) { s.optSysEnable_Click(i); };
    s.optHOMETYPE.Click = [&s](int i) { s.homing().TypeClick(i); };
    s.optPROFMODE.Click = [&s](int i) { s.accel().ProfileClick(i); };
    s.optActFault.Click = [&s](int i) { s.accel().ActFaultClick(i); };
    QObject::connect(s.pbtStop, &QAbstractButton::clicked, &s, [&s] { s.pbtStop_Click(); });
    QObject::connect(s.pbtSave, &QAbstractButton::clicked, &s, [&s] { s.pbtSave_Click(); });
    QObject::connect(s.pbtExit, &QAbstractButton::clicked, &s, [&s] { s.pbtExit_Click(); });
    QObject::connect(s.pbtTerminal, &QAbstractButton::clicked, &s, [&s] { s.pbtTerminal_Click(); });
    QObject::connect(s.pbtLinCvt, &QAbstractButton::clicked, &s, [&s] { s.pbtLinCvt_Click(); });
    QObject::connect(s.pbtHOMETYPEhelp, &QAbstractButton::clicked, &s,
                     [&s] { ContextIDs::ShowHelpContext(static_cast<int32_t>(s.homing().HelpContext())); });
    const std::pair<kit::PictureButton*, kit::ParameterBox*> defaults[] = {
        {s.pbtACCDefault, s.txtACC},           {s.pbtDECDefault, s.txtDEC},
        {s.pbtDECSTOPDefault, s.txtDECSTOP},   {s.pbtDISSPEEDDefault, s.txtDISSPEED},
        {s.pbtDISTIMEDefault, s.txtDISTIME},   {s.pbtDISDELAYDefault, s.txtDISDELAY}};
    for (auto [button, box] : defaults) button->Click = [&s, box = box] { s.accel().Default(box); };
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{s.pbtStop, s.pbtSave, s.pbtTerminal, s.pbtExit,
                                                                      s.pbtLinCvt})
        kit::fitTexts(*b, {b->text()});
}

} // namespace tunedeck::configurator::motion
