// The motion controller's command set as the product-table libraries use it, over simulated
// SERCOS drives: "?VER", controller variables ("?name", "name=value"), drive variables
// ("?DriveVariable(A1,NAME)", "WriteDriveVariable Axis=A1 Name=NAME Value=v"), drive
// commands ("DriveCommand Axis=A1 Command=J 100") and the axis commands "stop A1" /
// "proceed A1". Errors come back as "Error <n>: <text>". No I/O: the card simulator and the
// Ethernet controller simulator feed it command texts and send its answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace tunedeck::sim {

struct ControllerSetup {
    std::string version = "VLMC SIM 3.20"; // the answer to "?VER"
    int axes = 4;                          // SERCOS axes "A1" .. "A<axes>" (0 to 16)
    DriveConfig drive;                     // every axis's drive
};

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
};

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
    // A controller variable as "?name" answers it.
    std::optional<std::string> variable(const std::string& name);
    // True after "stop <axis>" until "proceed <axis>".
    bool stopped(const std::string& axis);
    // Moves every drive's model on.
    void advance(double seconds);

    static std::string errorText(ControllerError e);

private:
    struct Axis {
        std::string name;
        std::unique_ptr<DriveModel> drive;
        bool stopped = false;
    };
    Axis* findAxis(const std::string& name);
    std::vector<ControllerText> driveVariable(const std::string& args);
    std::vector<ControllerText> writeDriveVariable(const std::string& args);
    std::vector<ControllerText> driveCommand(const std::string& args);

    ControllerSetup setup_;
    std::vector<Axis> axes_;
    std::mutex m_; // controller variables and axis states (drives lock themselves)
    std::map<std::string, std::string> variables_; // by upper-case name
};

} // namespace tunedeck::sim
