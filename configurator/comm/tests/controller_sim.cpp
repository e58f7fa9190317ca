/*
 * Callbacks for the device API that forward to the one simulator registered in g_sim, because
 * plain function pointers carry no object. The constructor registers the object, seeds a few
 * values and fills the binding table. Command strings go through run(), which advances the clock,
 * records the command, then tries refusals, canned answers, procedure control, IDN access,
 * variable reads and assignments in that order. A refusal leaves its text in lastDeviceMessage, to
 * be fetched by a separate call before the next command, variable access or transfer clears it.
 */
#include "controller_sim.h"

#include <cstring>
#include <cstdlib>

namespace tunedeck::configurator::test {

namespace {

// Set by the constructor, so the latest simulator built gets the calls. The callbacks use it
// unchecked: a simulator must be alive whenever its binding is called.
ControllerSim* g_sim = nullptr;

constexpr VQApiErrorCode kDeviceError = VQ_DEVICE_ERROR_CONTROLLER_REPLY;

VQApiErrorCode execCmd(VQHANDLE device, const char* command) {
    // Null arguments return before run(), so they are not recorded and cost no virtual time.
    if (!device || !command) return VQ_ERROR_PARAMETER;
    std::string reply;
    return g_sim->run(command, reply);
}

VQApiErrorCode execCmdResponse(VQHANDLE device, const char* command, char* reply, int32_t length) {
    if (!device || !command || !reply || length == 0) return VQ_ERROR_PARAMETER;
    std::string text;
    VQApiErrorCode r = g_sim->run(command, text);
    // A refused command keeps the reply buffer as it was (its text goes to the device message).
    if (r == 0) copyOut(text, reply, length);
    return r;
}

int32_t productType(VQHANDLE device) {
    auto it = g_sim->productTypes.find(device);
    return it == g_sim->productTypes.end() ? 0 : it->second;
}

// The controller is its own controller, and product type 2 belongs to it. A serial axis (type 1)
// or a destroyed axis (type 0) gets 0.
VQHANDLE axisController(VQHANDLE device) {
    int32_t t = productType(device);
    if (device == ControllerSim::kController) return device;
    return t == 2 ? ControllerSim::kController : 0;
}

VQApiErrorCode deviceName(VQHANDLE device, char* buffer, int32_t length) {
    auto it = g_sim->names.find(device);
    if (it == g_sim->names.end() || !buffer || length < 1) return VQ_ERROR_PARAMETER;
    copyOut(it->second, buffer, length);
    // The NUL needs room too: "MC1" fits a length of 4, while a length of 3 yields "MC" and the
    // too-small error.
    return static_cast<int32_t>(it->second.size()) < length ? 0 : VQ_ERROR_BUFFER_TOO_SMALL;
}

VQApiErrorCode originalMessage(char* buffer, int32_t length) {
    if (!buffer || length <= 0) return VQ_ERROR_NO_CONTEXT;
    // Emptied first, so a caller that finds no message does not read old buffer contents. Reading
    // does not clear the message.
    buffer[0] = 0;
    if (g_sim->lastDeviceMessage.empty()) return VQ_ERROR_MESSAGE_NOT_FOUND;
    copyOut(g_sim->lastDeviceMessage, buffer, length);
    return 0;
}

VQApiErrorCode errorMessage(VQApiErrorCode code, char* buffer, int32_t length) {
    copyOut(code == VQ_ERROR_TIMEOUT ? "Device timed out" : "Device error occurred", buffer, length);
    return 0;
}

VQApiErrorCode setString(VQHANDLE device, const char* name, const char* text) {
    g_sim->lastDeviceMessage.clear();
    if (!device || !name || !*name || !text) return VQ_ERROR_PARAMETER;
    // Recorded before the refusal check, so variableWrites also lists refused writes; those leave
    // the stored value unchanged.
    g_sim->variableWrites.emplace_back(name, text);
    auto it = g_sim->refusedVariables.find(name);
    if (it != g_sim->refusedVariables.end()) {
        g_sim->lastDeviceMessage = it->second;
        return kDeviceError;
    }
    g_sim->driveVariables[name] = text;
    return 0;
}

VQApiErrorCode getString(VQHANDLE device, const char* name, char* buffer, int32_t len) {
    g_sim->lastDeviceMessage.clear();
    if (!device || !name || !*name || !buffer || len <= 0) return VQ_ERROR_PARAMETER;
    g_sim->variableReads.emplace_back(name);
    auto it = g_sim->driveVariables.find(name);
    if (it == g_sim->driveVariables.end()) {
        // The tail from ", Task" on mimics a device message; the boxes the tests expect show only
        // the text before it.
        g_sim->lastDeviceMessage = std::string("Variable not found: ") + name + ", Task: 0, Module: 12";
        return kDeviceError;
    }
    copyOut(it->second, buffer, len);
    return 0;
}

VQApiErrorCode asyncGetMessage(VQHGLOBAL block, char* buffer, int32_t length, char* type) {
    auto it = g_sim->asyncBlocks.find(block);
    if (it == g_sim->asyncBlocks.end() || !buffer || length == 0) return VQ_ERROR_PARAMETER;
    copyOut(it->second.first, buffer, length);
    *type = it->second.second;
    // A block can be read once: the same handle afterwards gives a parameter error.
    g_sim->asyncBlocks.erase(it);
    return 0;
}

// No file is touched. The attempt is recorded even when fileError refuses it, for example as
// "put|send AXIS1.PRG|C:\PRG\AXIS1.PRG".
VQApiErrorCode transfer(bool put, VQHANDLE controller, const char* command, const char* path) {
    g_sim->lastDeviceMessage.clear();
    if (!controller || !command || !path || !*path) return VQ_ERROR_PARAMETER;
    g_sim->fileTransfers.push_back(std::string(put ? "put|" : "get|") + command + "|" + path);
    if (!g_sim->fileError.empty()) {
        g_sim->lastDeviceMessage = g_sim->fileError;
        return kDeviceError;
    }
    return 0;
}

VQApiErrorCode putFile(VQHANDLE c, const char* cmd, const char* path) { return transfer(true, c, cmd, path); }
VQApiErrorCode getFile(VQHANDLE c, const char* cmd, const char* path) { return transfer(false, c, cmd, path); }

// Iteration over the three devices, controllers first.
std::vector<VQHANDLE> g_walk;
size_t g_at = 0;
// The walk's state is shared and the returned handle is ignored later, so creating a second
// iterator restarts the walk.
VQITERATOR createIterator(int32_t, VQHANDLE) {
    g_walk.clear();
    for (VQHANDLE d : {ControllerSim::kController, ControllerSim::kAxis, ControllerSim::kSerialAxis})
        if (g_sim->productTypes.count(d)) g_walk.push_back(d);
    g_at = 0;
    return 7;
}
VQHANDLE nextDevice(VQITERATOR) {
    // Devices destroyed meanwhile (the axes of a destroyed controller) are not met.
    while (g_at < g_walk.size() && !g_sim->productTypes.count(g_walk[g_at])) ++g_at;
    return g_at < g_walk.size() ? g_walk[g_at++] : 0;
}
VQApiErrorCode destroyIterator(VQITERATOR) { return 0; }
VQApiErrorCode destroyDevice(VQHANDLE d) {
    g_sim->destroyed.push_back(d);
    // The axis behind the controller goes with it but is not added to `destroyed`, which lists
    // only the handles passed in.
    if (d == ControllerSim::kController) g_sim->productTypes.erase(ControllerSim::kAxis);
    g_sim->productTypes.erase(d);
    return 0;
}

// Matches text against literal pieces with one field between each two; an empty last piece
// takes the rest of the text as the last field.
bool fields(const std::string& text, std::initializer_list<const char*> pieces, std::vector<std::string>& out) {
    // Example: "?idnstate(1,264)" against "?idnstate(", "," and ")" gives "1" and "264". Each
    // field ends at the first occurrence of the next piece, and matching is case-sensitive.
    out.clear();
    size_t at = 0;
    bool first = true;
    for (const char* p : pieces) {
        std::string lit = p;
        if (first) {
            if (text.compare(0, lit.size(), lit) != 0) return false;
            at = lit.size();
            first = false;
            continue;
        }
        if (lit.empty()) {
            out.push_back(text.substr(at));
            at = text.size();
            continue;
        }
        size_t f = text.find(lit, at);
        if (f == std::string::npos) return false;
        out.push_back(text.substr(at, f - at));
        at = f + lit.size();
    }
    // Leftover text means no match, so a command with something after its closing bracket is not
    // taken for the shorter form.
    return at == text.size();
}

// atoi skips leading blanks, so the field " 141" of "?IDNString(1, 141, 7)" still finds IDN 141.
// Text without a number gives 0.
int number(const std::string& text) { return std::atoi(text.c_str()); }

} // namespace

void copyOut(const std::string& text, char* buffer, int32_t length) {
    // Also keeps length - 1 from going negative and turning into a huge size_t.
    if (!buffer || length <= 0) return;
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

ControllerSim::ControllerSim() {
    g_sim = this;
    values["A1.dadd"] = "1";
    values["VER"] = "VELTRA MC Firmware 4.2";
    values["system.enable"] = "1";
    values["A1.enable"] = "0";
    values["A1.en"] = "0";
    values["sercos.phase"] = "4";
    api_.VQExecuteCmd = &execCmd;
    api_.VQExecuteCmdResponse = &execCmdResponse;
    api_.VQGetDeviceProductType = &productType;
    api_.VQGetAxisController = &axisController;
    api_.VQGetDeviceName = &deviceName;
    api_.VQErrorGetOriginalDeviceMessage = &originalMessage;
    api_.VQErrorGetMessage = &errorMessage;
    api_.VQVariableDriveSetStringValue = &setString;
    api_.VQVariableDriveGetStringValue = &getString;
    api_.VQAsyncGetMessage = &asyncGetMessage;
    api_.VQPutFile = &putFile;
    api_.VQGetFile = &getFile;
    api_.VQCreateDeviceIterator = &createIterator;
    api_.VQGetNextDevice = &nextDevice;
    api_.VQDestroyDeviceIterator = &destroyIterator;
    api_.VQDestroyDevice = &destroyDevice;
}

ControllerSim::~ControllerSim() {
    // A simulator built later may have taken over; it must stay registered.
    if (g_sim == this) g_sim = nullptr;
}

VQApiErrorCode ControllerSim::run(const std::string& command, std::string& reply) {
    // Refused commands cost time too, so a polling loop reaches its time-out even when every poll
    // fails.
    if (clock) clock->advance(commandTime);
    commands.push_back(command);
    lastDeviceMessage.clear();
    reply.clear();
    auto refuse = [&](const std::string& text) {
        lastDeviceMessage = text;
        return kDeviceError;
    };
    // Checked first, so a refusal of the exact text overrides any stored value, as with
    // "?A1.dadd".
    if (auto it = refused.find(command); it != refused.end()) return refuse(it->second);
    if (auto it = answers.find(command); it != answers.end()) {
        reply = it->second;
        return 0;
    }

    std::vector<std::string> f;
    // Lower case is what sets procedure control apart from the parameter write "WriteIDNValue
    // Drive=" further down.
    if (fields(command, {"writeidnvalue drive=", " idn=", " value=", ""}, f)) {
        int idn = number(f[1]);
        int value = number(f[2]);
        auto p = procedures.find(idn);
        // 3 starts with a fresh copy of the poll count, 0 forgets the procedure, and other values
        // such as the pause's 1 are accepted without effect.
        if (value == 3) {
            Procedure proc = p == procedures.end() ? Procedure{} : p->second;
            running_[idn] = proc.runningPolls;
            failing_[idn] = proc.fails;
        } else if (value == 0) {
            running_.erase(idn);
        }
        return 0;
    }
    if (fields(command, {"?idnstate(", ",", ")"}, f)) {
        int idn = number(f[1]);
        auto r = running_.find(idn);
        if (r != running_.end() && !stateReply.empty()) {
            reply = stateReply;
        } else if (r == running_.end()) {
            reply = "0";
        } else if (r->second != 0) {
            // A count of 2 answers "4" twice and the end state on the third poll. -1 is never
            // decremented, so it runs for ever.
            if (r->second > 0) --r->second;
            reply = "4";
        } else {
            // The entry stays until a cancel, so further polls repeat the same end state.
            reply = failing_[idn] ? "12" : "0";
        }
        return 0;
    }
    if (fields(command, {"WriteIDNValue Drive=", " IDN=", " Value=", ""}, f) ||
        fields(command, {"WriteIDNString Drive=", " IDN=", " String=", ""}, f)) {
        // The drive address is not compared, and numbers and strings share one map, so either kind
        // of read sees either kind of write.
        idns[number(f[1])] = f[2];
        return 0;
    }
    if (fields(command, {"?IDNValue(", ",", ",", ")"}, f) || fields(command, {"?IDNString(", ",", ",", ")"}, f)) {
        auto it = idns.find(number(f[1]));
        if (it == idns.end()) return refuse("IDN not available, Task: 2, Module: 7");
        reply = it->second;
        return 0;
    }
    // Must follow the IDN and state queries, which also start with '?' and would otherwise be
    // looked up as variables.
    if (!command.empty() && command[0] == '?') {
        auto it = values.find(command.substr(1));
        if (it == values.end()) return refuse("Unknown variable, Task: 1, Module: 3");
        reply = it->second;
        return 0;
    }
    // Only a plain name before the first '=' makes an assignment: "A1.driveon=0" stores "0" under
    // "A1.driveon". A blank before the '=' rules it out.
    if (auto eq = command.find('='); eq != std::string::npos && eq > 0 &&
        command.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.") == eq) {
        values[command.substr(0, eq)] = command.substr(eq + 1);
        return 0;
    }
    // The VLSC's mode change: "Opmode <n>" is what "?opmode" reads afterwards.
    if (command.rfind("Opmode ", 0) == 0) {
        // Position 7 is just past "Opmode "; extra blanks are skipped, and a command with nothing
        // after them keeps the old mode.
        const auto digits = command.find_first_not_of(' ', 7);
        if (digits != std::string::npos) values["opmode"] = command.substr(digits);
        return 0;
    }
    return 0;  // other commands (STORE, STOP ...) are taken
}

} // namespace tunedeck::configurator::test
