// Every screen of the program by its id: the class name of the form, written once here.
// Openers, registrations and tests name a screen through these constants, never through a
// string literal of their own.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

namespace tunedeck::configurator {

// No page preset: the screen opens on the page it chooses itself.
inline constexpr int16_t kNoPagePreset = -1;

struct ScreenId {
    const char* name;
    constexpr std::string_view view() const { return name; }
    QString qname() const { return QString::fromLatin1(name); }
    friend constexpr bool operator==(ScreenId a, ScreenId b) { return a.view() == b.view(); }
};

namespace ids {
// Application shell and start-up.
inline constexpr ScreenId frmTuneDeck3{"frmTuneDeck3"};
inline constexpr ScreenId frmAbout{"frmAbout"};
inline constexpr ScreenId frmStart{"frmStart"};
inline constexpr ScreenId frmWait{"frmWait"};
inline constexpr ScreenId frmNetContr{"frmNetContr"};
inline constexpr ScreenId frmUpdate{"frmUpdate"};
inline constexpr ScreenId frmNewVL{"frmNewVL"};
// Connection set-up.
inline constexpr ScreenId frmComSet{"frmComSet"};
inline constexpr ScreenId frmComSet3{"frmComSet3"};
inline constexpr ScreenId frmScanDrv{"frmScanDrv"};
inline constexpr ScreenId frmRAS{"frmRAS"};
// Drive, motor and feedback configuration.
inline constexpr ScreenId frmDriveCfg{"frmDriveCfg"};
inline constexpr ScreenId frmVBusInput{"frmVBusInput"};
inline constexpr ScreenId frmMotrCfg3{"frmMotrCfg3"};
inline constexpr ScreenId frmFeedback{"frmFeedback"};
inline constexpr ScreenId frmDirInput{"frmDirInput"};
inline constexpr ScreenId frmLinCvt{"frmLinCvt"};
inline constexpr ScreenId frmOpmodeCfg{"frmOpmodeCfg"};
// Inputs and outputs, command input.
inline constexpr ScreenId frmIO{"frmIO"};
inline constexpr ScreenId frmCmdInput{"frmCmdInput"};
// Loops.
inline constexpr ScreenId frmPosition{"frmPosition"};
inline constexpr ScreenId frmVelocity{"frmVelocity"};
inline constexpr ScreenId frmCurrent{"frmCurrent"};
// Motion and the controller.
inline constexpr ScreenId frmCmdGen{"frmCmdGen"};
inline constexpr ScreenId frmVLMC{"frmVLMC"};
inline constexpr ScreenId frmJerk{"frmJerk"};
// Status.
inline constexpr ScreenId frmStatus{"frmStatus"};
inline constexpr ScreenId frmSercosStatus{"frmSercosStatus"};
inline constexpr ScreenId frmVLSCSercosStatus{"frmVLSCSercosStatus"};
// Terminal, editor, monitor, scope.
inline constexpr ScreenId frmTerminal{"frmTerminal"};
inline constexpr ScreenId frmFKeySet2{"frmFKeySet2"};
inline constexpr ScreenId frmFind{"frmFind"};
inline constexpr ScreenId frmEditor{"frmEditor"};
inline constexpr ScreenId frmMonitor2{"frmMonitor2"};
inline constexpr ScreenId frmPCScope2{"frmPCScope2"};
} // namespace ids

} // namespace tunedeck::configurator
