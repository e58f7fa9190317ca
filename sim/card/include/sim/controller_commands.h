// The motion controller's command set over simulated drives, as the card, the serial-line
// controller and the Ethernet controller answer it. No I/O: each front end feeds it command
// texts and sends its answers. Errors come back as "Error <n>: <text>".
//
// Controller level: "?VER", "?version", "?axislist", system values ("?system.enable",
// "?sercos.phase", "sys.name=..." ...), controller variables ("?name", "name=value"), axis
// properties ("?A1.acceleration", "A1.enable=1"), "stop A1" / "proceed A1".
// SERCOS drives: drive variables through the product-table forms ("?DriveVariable(A1,NAME)",
// "WriteDriveVariable Axis=A1 Name=NAME Value=v", "DriveCommand Axis=A1 Command=..."), in
// SERCOS units; IDNs with their elements ("?IDNValue(d,idn,el)", "?IDNString(d,idn,el)",
// "WriteIDNValue Drive=d IDN=n Value=v", "WriteIDNString Drive=d IDN=n String=text", the text in double quotes or bare to the end);
// procedures started, paused and cancelled by writing 3, 1, 0 to their IDN, their state read
// with "?idnstate(d,idn)"; motion commands ("JOG 250 TimeJog=500", "MOVE 1000 VCRUISE= 500
// ABS=1", "HOME", "STOP") acted on by the drive. The status screens' words follow the drive's
// state: diagnostics (11-14, 129, 181, 182), cycle time (2), velocity limit (91), diagnostic
// message (95), fault history, run time and its clear (33007-33009), also in the program
// language's forms ("common shared p as long", "p=0x8000", "?istr(d,p+239,7)",
// "wival drive=d idn=p+241 value=3"). "DUMP" lists the axes' settings.
// VLSC mode: one axis whose drive is the controller's own: plain "?NAME", "NAME=v" and bare
// words reach it in its serial units, and "?VER" holds "VLSC"; "?ErrorHistory" and
// "ErrorHistoryClear" are its drive's fault history.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/transcript.h"

namespace tunedeck::sim {

struct ControllerSetup {
    std::string version = "VLMC SIM 3.20"; // the answer to "?VER"
    int axes = 4;                          // axes "A1" .. "A<axes>" (0 to 16); one in VLSC mode
    DriveConfig drive;                     // every axis's drive
    // A VLSC controller: its one axis's drive answers plain variable names and commands in
    // serial units. "?VER" then holds "VLSC" (added to the version when it lacks it).
    bool vlsc = false;
    // Where every command received is recorded, one line each (null: a transcript of its
    // own). The card, the serial-line and the Ethernet controller all record here.
    std::shared_ptr<Transcript> transcript;
    // "?sys.name" and "?sys.serialnumber": an Ethernet controller answers what its
    // discovery reply announced, so a host that addresses it by serial number finds it.
    std::string name = "SIMCTL";
    std::string serialNumber = "SIM0001";
    // The SERCOS ring. Each axis's drive address ("?A1.dadd"; default the axis number, 0: no
    // drive) and simulated flag, by axis name in any case; the rate the drives' DIP switches
    // set (2 or 4: raising "sercos.phase" from 0 fails with a ring error while "sercos.brat"
    // differs from it; 0: the drives disagree, so the ring closes at no rate); the phase the
    // ring starts at (0 to 4).
    std::map<std::string, int> addresses;
    std::vector<std::string> simulated;
    int driveRate = 4;
    int phase = 4;
};

// Applies one ring option of the simulator tool to a setup: "dadd" with "A1=5", "simulated"
// with an axis name, "drive-rate" with 2, 4 or "mixed", "phase" with 0 to 4. The error text, or empty.
std::string applyRingOption(ControllerSetup& setup, const std::string& option, const std::string& value);

// One answer text: 'D' a response, 'E' an error ("Error <n>: <text>").
struct ControllerText {
    char type = 'D';
    std::string text;
    bool operator==(const ControllerText&) const = default;
};

// Error numbers of the controller's own refusals. A drive's refusal ("E02 Value Out of
// Range") keeps the drive's number ("Error 2: Value Out of Range").
enum class ControllerError : int {
    UnknownCommand = 101,
    UnknownVariable = 102,
    UnknownAxis = 103,
    ReadOnly = 104,
    Syntax = 105,
    UnknownIdn = 106,
    ProcedureRefused = 107,
    InvalidValue = 108,
    RingNotClosed = 109,
};

// How a procedure started from now on runs: answered busy for `busyPolls` state polls, then
// done or failed, or busy for ever; or its start refused.
enum class ProcedureEnd { Done, Error, Never };
struct ProcedureScript {
    int busyPolls = 1;
    ProcedureEnd end = ProcedureEnd::Done;
    bool refuseStart = false;
};

// The procedure states as "?idnstate" answers them: bit 1 set, bit 2 enabled, bit value 4
// not yet executed (busy), bit value 8 error.
namespace procedure_state {
inline constexpr int Idle = 0;
inline constexpr int Paused = 5;
inline constexpr int Busy = 7;
inline constexpr int Done = 3;
inline constexpr int Failed = 15;
} // namespace procedure_state

class ControllerCommands {
public:
    explicit ControllerCommands(ControllerSetup setup = {});
    ~ControllerCommands();
    ControllerCommands(const ControllerCommands&) = delete;
    ControllerCommands& operator=(const ControllerCommands&) = delete;

    // One command text; the texts answered (none for an accepted assignment or command
    // that prints nothing).
    std::vector<ControllerText> execute(const std::string& command);

    // The axis's drive (name in any case); nullptr when there is no such axis.
    DriveModel* drive(const std::string& axis);
    std::vector<std::string> axes() const;
    bool vlsc() const { return setup_.vlsc; }
    // A controller variable or system value as "?name" answers it.
    std::optional<std::string> variable(const std::string& name);
    // An axis property as "?<axis>.<name>" answers it.
    std::optional<std::string> axisProperty(const std::string& axis, const std::string& name);
    // True after "stop <axis>" until "proceed <axis>".
    bool stopped(const std::string& axis);
    // A chosen starting value of the SERCOS parameter `idn` on every axis, as a write would
    // set it (a parameter that stands for a drive variable sets the variable); not recorded.
    // The error text, empty on success. Parameters with a meaning of their own: 11-14
    // diagnostics and interface status, 30 manufacturer version, 109-112 currents, 141 motor
    // type, 32805 encoder type, 32813 index zero, 32835 feedback type, 32841 foldback time;
    // any other IDN is kept as written. The procedures (99 reset, 264 backup, 32873
    // pole-placement refresh, 32952 step motion, 32956 auto-tune, 32966 recorder ...) take no
    // preset.
    std::string presetIdn(int idn, const std::string& value);
    // How the procedure `idn` runs on every axis from its next start.
    void scriptProcedure(int idn, ProcedureScript script);
    // From now on every "?idnstate" is refused (a controller that cannot report states).
    void setStateQueriesFail(bool on) { stateQueriesFail_ = on; }
    // A procedure's state (procedure_state) on an axis.
    int procedureState(const std::string& axis, int idn);
    // Every command received, in order, as it came (without surrounding blanks).
    std::vector<std::string> received() const;
    std::shared_ptr<Transcript> transcript() const { return transcript_; }
    // Moves every drive's model on.
    void advance(double seconds);

    static std::string errorText(ControllerError e);

    struct Axis;
    using Texts = std::vector<ControllerText>;

private:
    bool stateQueriesFail_ = false;
    Axis* findAxis(const std::string& name);
    Axis* axisAt(const std::string& dadd);
    Texts driveVariable(const std::string& args);
    Texts writeDriveVariable(const std::string& args);
    Texts driveCommand(const std::string& args);
    Texts idnRead(const std::string& args, bool text);
    Texts idnState(const std::string& args);
    Texts writeIdn(const std::string& args, bool text);
    Texts axisStop(const std::string& args, bool stop);
    Texts query(const std::string& name);
    Texts assign(const std::string& name, const std::string& value);
    Texts bareWord(const std::string& command);
    Texts runOnDrive(Axis& a, const std::string& command);
    Texts propertyRead(Axis& a, const std::string& prop);
    Texts propertyWrite(Axis& a, const std::string& prop, const std::string& value);
    Texts procedureWrite(Axis& a, int idn, const std::string& value);
    std::optional<std::string> idnValue(Axis& a, int idn, int element, bool text);
    std::string idnWrite(Axis& a, int idn, const std::string& value, bool text);
    Texts dispatch(const std::string& cmd);
    std::string clockValue() const;

    ControllerSetup setup_;
    std::vector<std::unique_ptr<Axis>> axes_;
    mutable std::mutex m_; // everything but the drives, which lock themselves
    std::map<std::string, std::string> variables_; // by upper-case name
    std::map<int, ProcedureScript> scripts_;
    std::shared_ptr<Transcript> transcript_;
    // "system.clock": the value last set and when.
    double clockBase_ = 0;
    std::chrono::steady_clock::time_point clockSetAt_{};
};

} // namespace tunedeck::sim
