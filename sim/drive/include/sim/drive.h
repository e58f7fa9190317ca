// One simulated servo drive: its variables, commands, identification texts, status and
// fault words, recorder and a small motor-and-load model. No I/O: the serial front end (and
// later the card and controller simulators) feed it command lines and show its replies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/transcript.h"

namespace tunedeck::sim {

// Feedback device the drive reports in its "VER 1" answer.
enum class Feedback { Resolver, Encoder, SineEncoder, EnDat, Hiperface };

struct DriveConfig {
    // Drive family as the identification tells them apart: 1 "Slim", 2 "Nano", 3 the
    // digital servo drive, 4 the "V" drive. Decides the "VER" text.
    int family = 3;
    // The firmware text answered to "VER 2": digit, point, digit, point, digit and an
    // optional letter ("3.5.0", "3.4.0", "1.1.5", "2.1.0A"). A drive whose text ends in "A"
    // (or of family 2) numbers its generation as the configuration program reads it
    // ("2.0.0A" is 2.01, "3.2.1A" is 3.30).
    std::string firmware = "3.5.0";
    Feedback feedback = Feedback::Resolver;
    bool deviceNet = false;
    int address = 0;           // multidrop address 0 to 31, read back as ADDR
    // The configuration DIP switch the drive reports as "DIP": the address switches follow
    // ADDR, switch 6 the rate set here (19200 sets it; 0: the rate of the line it is on), and
    // switches 7 to 10 are these bits (bit 0 switch 7). Below firmware 2.00 it has eight.
    int baud = 0;
    int dipSwitches = 0;
    std::string serialNumber = "000123";
    // The code "PASSWORD <code>" must carry to open the excitation variables PRBPARAM and
    // PRBMODE for writing: two capital letters and three digits, the same default as the
    // configuration program's setting. preset("PASSWORD", code) changes it.
    std::string accessCode = "QZ742";
};

// What a command line gave: answer lines (without line ends), or a refusal with the text of
// the drive's error message (without its BEL and line end).
struct Reply {
    std::vector<std::string> lines;
    std::string error;
    bool ok() const { return error.empty(); }
};

enum class VarKind { Int, Float, Text };

struct VariableInfo {
    std::string name;
    VarKind kind = VarKind::Int;
    double min = 0;
    double max = 0;
    bool readOnly = false;
};

// Fault numbers the drive keeps in its fault word and history.
enum class FaultCode : int {
    DriveOverTemperature = 1,
    OverVoltage = 2,
    FeedbackLoss = 4,
    UnderVoltage = 5,
    MotorOverTemperature = 6,
    OverSpeed = 7,
    EepromFault = 8,
    OverCurrent = 12,
    PositionDeviation = 14,
};

class DriveModel {
public:
    explicit DriveModel(DriveConfig cfg = {});
    ~DriveModel();
    DriveModel(const DriveModel&) = delete;
    DriveModel& operator=(const DriveModel&) = delete;

    // One command line as the drive takes it (no CR). Assignments are accepted as NAME=value,
    // NAME= value, NAME value; a bare variable name reads it.
    Reply command(const std::string& line);
    // The same, as text: the answer lines joined with '\n', or BEL followed by the error text.
    std::string execute(const std::string& line);

    // Moves the motor, loops, profile generator and recorder on by `seconds`.
    void advance(double seconds);

    // ---- typed access (tests, other simulators) ----
    DriveConfig config() const;
    int firmwareNumber() const;      // "3.5.0" -> 350, "2.0.0A" -> 201 (see DriveConfig)
    bool olderAmplifier() const;     // firmware below 2.10 and not family 1
    std::optional<std::string> get(const std::string& name);          // as the drive prints it
    std::optional<double> number(const std::string& name);
    // Sets a variable as an assignment would (range and read-only checks); returns the error
    // text, empty on success. A name holding blanks is a drive command with arguments
    // ("JOG 250 TimeJog", "MIDISTX 4"): the line name=value is run as the drive runs it.
    std::string set(const std::string& name, const std::string& value);
    // A chosen starting value: as set(), but read-only variables too (REMOTE, IN1, DIPEAK,
    // HALLS ..., and the outputs O1 and RELAY, which then hold it as after force()) and without
    // the range check; the value must still be of the variable's kind.
    // The name PASSWORD sets the drive's access code instead (two capitals, three digits).
    // Returns the error text, empty on success.
    std::string preset(const std::string& name, const std::string& value);
    // "NAME=VALUE" for preset(); the error text, empty on success.
    std::string presetAssignment(const std::string& nameEqualsValue);
    // Sets a stored variable, read-only ones included, without checks (inputs such as REMOTE,
    // IN1, CWLIM; test set-up). Live variables (V, PFB, ACTIVE ...) follow the model instead,
    // except the outputs O1 and RELAY, which then hold the forced value (any number).
    void force(const std::string& name, double value);
    std::optional<VariableInfo> info(const std::string& name) const;
    // Records every command line this model runs and every set() from now on, each as
    // `prefix` followed by the line ("NAME=value" for a set()); null stops the recording.
    // The serial line records on its own (it sees lines no drive took); the controllers'
    // drives use this.
    void setTranscript(std::shared_ptr<Transcript> t, std::string prefix = {});
    std::vector<std::string> variableNames() const;  // in table order
    // The command words the drive takes besides its variables, in table order.
    static std::vector<std::string> commandNames();
    // Whether `line` (no CR) is a whole command of the drive's table: empty, or led by the
    // name of a command or a variable, as run() splits it. A line made of two commands'
    // characters ("STATZERO=0") is not, whatever the drive answers to it.
    bool isTableCommand(const std::string& line) const;

    // Auto-Config as a script: after "ACONFIG=1" each read of ACONFIGST first makes the next
    // step's assignments (MPHASE, MHINVx, MENCOFF as the drive would change them, unchecked)
    // and answers its status text; the last step repeats. Empty: the model's own run.
    struct AutoConfigStep {
        std::string status;
        std::vector<std::pair<std::string, std::string>> sets;
    };
    void scriptAutoConfig(std::vector<AutoConfigStep> steps);

    // CONFIG is refused with kConfigError while the variable `name` is above `limit`
    // (a drive that cannot configure with such a value); rules add up until cleared.
    void refuseConfigAbove(const std::string& name, double limit);
    void clearConfigRules();
    static const char* const kConfigError;

    // A drive that answers garbage: a read of `name` (a variable or a command word, taken
    // without arguments) answers `text` as it stands instead of the value; the name "*"
    // stands for every variable read. An empty text ends the rule. Assignments still work.
    void rawReply(const std::string& name, const std::string& text);
    // "NAME=TEXT" for rawReply(); the error text, empty on success.
    std::string rawReplyAssignment(const std::string& nameEqualsText);

    // Words of the drive's scratch memory that MEMW / MEMB / DMEMW / DMEMB read.
    void setMemory(uint32_t address, int32_t value);

    bool active();
    void setRemoteEnable(bool on);
    void injectFault(FaultCode code);
    std::vector<std::string> faultHistory();
    uint16_t statusWord(int word);   // STATUS words 0..4
    int saveCount();                 // SAVE commands taken
    int hsaveCount();
    double velocityRpm();            // V
    double positionCounts();         // PFB
    double currentAmps();            // I
    double elapsedSeconds();         // model time

private:
    // How a text variable is written and printed.
    enum class TextRule {
        Free,         // any text up to `max` characters (0: any length)
        Quoted,       // printed after a double quote (MOTOR)
        Vector,       // `max` whole numbers joined by commas, "(...)" accepted
        Triple,       // DIR from 3.40: three digits 0 or 1, blank-separated
        PrbParam,     // six fields: type amp "point update length hold
    };
    struct Var {
        VariableInfo info;
        double num = 0;
        std::string text;
        bool live = false;     // computed from the model on every read
        int minFirmware = 0;   // exists from this firmware number on
        bool absent = false;   // not on this drive whatever its firmware
        TextRule rule = TextRule::Free;
        bool held = false;     // a live output held at `num` by force() (O1, RELAY)
    };
    struct State;
    struct Commands;
    friend struct Commands;

    Reply run(const std::string& line);
    Var* find(const std::string& upperName);
    const Var* find(const std::string& upperName) const;
    bool exists(const Var& v) const;
    std::string printVar(const Var& v);
    std::string printValue(const Var& v, double value) const;
    std::string assign(Var& v, const std::string& text, bool check);
    std::string assignText(Var& v, const std::string& text, bool check);
    std::string liveText(const Var& v);
    std::string recordedText(const Var& v, double value);
    std::pair<double, int> excitation();
    std::string setLocked(const std::string& upperName, const std::string& value);
    double value(const Var& v);
    double value(const std::string& upperName);
    double live(const std::string& name);
    void tick();
    double motorInertia();
    void sampleRecorder();
    void disable();
    void raiseFault(FaultCode code);
    uint16_t statusWordLocked(int word);
    uint16_t status2WordLocked(int word);
    int status2Words() const;
    bool activeLocked();
    std::vector<std::string> verLines() const;
    std::string faultText(int code) const;
    std::string runTimeText();

    mutable std::mutex m_;
    DriveConfig cfg_;
    int fw_ = 0;
    std::vector<Var> vars_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<Var> defaults_;
    std::vector<Var> saved_;
    std::unique_ptr<State> s_;
    std::shared_ptr<Transcript> transcript_;
    std::string transcriptPrefix_;
    std::unordered_map<std::string, std::string> raw_;  // rawReply(): upper-cased name -> text
};

// The address character of a multidrop address: 0-9, then A-V for 10 to 31; 0 when out of range.
char addressChar(int address);
// The address of an address character, -1 when it names none.
int addressOf(char c);

} // namespace tunedeck::sim
