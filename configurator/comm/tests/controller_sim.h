// An in-process motion controller with SERCOS drives behind it, answering the device API
// calls the communication layer makes: controller command strings (axis properties, IDN
// reads and writes, procedures with their state), drive variables, device messages and
// asynchronous message blocks. Tests install it as the device-API binding and read its
// transcript.
#pragma once

#include "comm/vqapi.h"
#include "platform/clock.h"

#include <map>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {

class ControllerSim {
public:
    static constexpr VQHANDLE kController = 100;
    static constexpr VQHANDLE kAxis = 101;        // SERCOS axis "A1", drive address 1
    static constexpr VQHANDLE kSerialAxis = 102;  // a serial axis on COM4

    ControllerSim();
    ~ControllerSim();
    ControllerSim(const ControllerSim&) = delete;
    ControllerSim& operator=(const ControllerSim&) = delete;

    // The binding whose exports reach this controller.
    const VqApi& api() const { return api_; }

    // ---- state a test sets up ----
    std::map<VQHANDLE, std::string> names{{kController, "MC1"}, {kAxis, "A1"}, {kSerialAxis, "Drive"}};
    std::map<VQHANDLE, int32_t> productTypes{{kController, 3}, {kAxis, 2}, {kSerialAxis, 1}};
    // Controller and axis values: "?X" reads values[X], "X=v" sets it.
    std::map<std::string, std::string> values;
    // SERCOS parameters of the drive (operation data), by IDN.
    std::map<int, std::string> idns;
    // Drive variables reached through the product-table library.
    std::map<std::string, std::string> driveVariables;
    // Commands (exact text) the controller refuses, with its error message.
    std::map<std::string, std::string> refused;
    // Replies to whole commands ("DUMP" and its listing).
    std::map<std::string, std::string> answers;
    // Drive variable names whose writes are refused, with the message.
    std::map<std::string, std::string> refusedVariables;
    // Procedures: polls answered "running" before the end, and whether they end failed.
    struct Procedure {
        int runningPolls = 0;  // -1: never ends
        bool fails = false;
    };
    std::map<int, Procedure> procedures;
    // When not empty, every state poll of a started procedure answers this text.
    std::string stateReply;
    // Asynchronous message blocks: handle -> (text, type).
    std::map<VQHGLOBAL, std::pair<std::string, char>> asyncBlocks;
    // File transfers: refused with this device message when non-empty.
    std::string fileError;
    // Advanced by 1 ms per command, as a real controller takes time to answer.
    clock::VirtualClock* clock = nullptr;
    clock::Duration commandTime = std::chrono::milliseconds(1);

    // ---- what happened ----
    std::vector<std::string> commands;                              // every command string
    std::vector<std::pair<std::string, std::string>> variableWrites;  // name, value
    std::vector<std::string> variableReads;
    std::vector<std::string> fileTransfers;                         // "put|get cmd|path"
    std::vector<VQHANDLE> destroyed;
    std::string lastDeviceMessage;

    // Runs one command as the controller does; 0 or a device error.
    VQApiErrorCode run(const std::string& command, std::string& reply);

private:
    VqApi api_;
    std::map<int, int> running_;   // idn -> polls left (-1 forever)
    std::map<int, bool> failing_;
};

// Copies text into a caller buffer of `length` characters: at most length-1 and a NUL.
void copyOut(const std::string& text, char* buffer, int32_t length);

} // namespace tunedeck::configurator::test
