#include "sim/controller_commands.h"

#include <cctype>
#include <cstdlib>

namespace tunedeck::sim {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// True when `s` begins with `word` in any case; the rest goes to `rest`.
bool startsWith(const std::string& s, const std::string& word, std::string& rest) {
    if (s.size() < word.size() || upper(s.substr(0, word.size())) != upper(word)) return false;
    rest = s.substr(word.size());
    return true;
}

// A keyword followed by a blank (or the end).
bool keyword(const std::string& s, const std::string& word, std::string& rest) {
    if (!startsWith(s, word, rest)) return false;
    if (!rest.empty() && !std::isspace(static_cast<unsigned char>(rest[0]))) return false;
    rest = trim(rest);
    return true;
}

bool variableName(const std::string& n) {
    if (n.empty()) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    return true;
}

ControllerText error(ControllerError e) {
    return {'E', ControllerCommands::errorText(e)};
}

// A drive's refusal "E02 Value Out of Range" as the controller reports it.
ControllerText driveError(const std::string& e) {
    if (e.size() > 4 && e[0] == 'E' && std::isdigit(static_cast<unsigned char>(e[1])) &&
        std::isdigit(static_cast<unsigned char>(e[2])) && e[3] == ' ')
        return {'E', "Error " + std::to_string(std::atoi(e.substr(1, 2).c_str())) + ": " + e.substr(4)};
    return {'E', "Error " + std::to_string(static_cast<int>(ControllerError::UnknownCommand)) + ": " + e};
}

// "Key=value" at the front of `s`: the value runs to the next blank (or to the end when
// `toEnd`); `s` keeps what follows.
bool field(std::string& s, const std::string& key, bool toEnd, std::string& value) {
    std::string rest;
    if (!startsWith(s, key + "=", rest)) return false;
    if (toEnd) {
        value = trim(rest);
        s.clear();
        return true;
    }
    const size_t end = rest.find_first_of(" \t");
    value = rest.substr(0, end);
    s = end == std::string::npos ? std::string() : trim(rest.substr(end));
    return !value.empty();
}

} // namespace

std::string ControllerCommands::errorText(ControllerError e) {
    const char* text = "Unknown command";
    switch (e) {
    case ControllerError::UnknownCommand: text = "Unknown command"; break;
    case ControllerError::UnknownVariable: text = "Unknown variable"; break;
    case ControllerError::UnknownAxis: text = "Unknown axis"; break;
    case ControllerError::ReadOnly: text = "Read only variable"; break;
    case ControllerError::Syntax: text = "Syntax error"; break;
    }
    return "Error " + std::to_string(static_cast<int>(e)) + ": " + text;
}

ControllerCommands::ControllerCommands(ControllerSetup setup) : setup_(std::move(setup)) {
    const int n = setup_.axes < 0 ? 0 : setup_.axes > 16 ? 16 : setup_.axes;
    for (int i = 1; i <= n; ++i) {
        DriveConfig cfg = setup_.drive;
        cfg.address = i;
        axes_.push_back({"A" + std::to_string(i), std::make_unique<DriveModel>(cfg), false});
    }
    variables_["VER"] = setup_.version;
}

ControllerCommands::~ControllerCommands() = default;

ControllerCommands::Axis* ControllerCommands::findAxis(const std::string& name) {
    const std::string up = upper(trim(name));
    for (auto& a : axes_)
        if (a.name == up) return &a;
    return nullptr;
}

DriveModel* ControllerCommands::drive(const std::string& axis) {
    Axis* a = findAxis(axis);
    return a ? a->drive.get() : nullptr;
}

std::vector<std::string> ControllerCommands::axes() const {
    std::vector<std::string> names;
    for (const auto& a : axes_) names.push_back(a.name);
    return names;
}

std::optional<std::string> ControllerCommands::variable(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    auto it = variables_.find(upper(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

bool ControllerCommands::stopped(const std::string& axis) {
    std::lock_guard<std::mutex> g(m_);
    Axis* a = findAxis(axis);
    return a && a->stopped;
}

void ControllerCommands::advance(double seconds) {
    for (auto& a : axes_) a.drive->advance(seconds);
}

// "(A1,NAME)"
std::vector<ControllerText> ControllerCommands::driveVariable(const std::string& args) {
    const std::string s = trim(args);
    const size_t comma = s.find(',');
    if (s.size() < 4 || s.front() != '(' || s.back() != ')' || comma == std::string::npos)
        return {error(ControllerError::Syntax)};
    const std::string axis = trim(s.substr(1, comma - 1));
    const std::string name = trim(s.substr(comma + 1, s.size() - comma - 2));
    if (!variableName(name)) return {error(ControllerError::Syntax)};
    Axis* a = findAxis(axis);
    if (!a) return {error(ControllerError::UnknownAxis)};
    auto value = a->drive->get(name);
    if (!value) return {error(ControllerError::UnknownVariable)};
    return {{'D', *value}};
}

// "Axis=A1 Name=NAME Value=v" (the value is the rest of the line)
std::vector<ControllerText> ControllerCommands::writeDriveVariable(const std::string& args) {
    std::string s = args, axis, name, value;
    if (!field(s, "Axis", false, axis) || !field(s, "Name", false, name) ||
        !field(s, "Value", true, value) || !variableName(name))
        return {error(ControllerError::Syntax)};
    Axis* a = findAxis(axis);
    if (!a) return {error(ControllerError::UnknownAxis)};
    if (!a->drive->info(name)) return {error(ControllerError::UnknownVariable)};
    const std::string e = a->drive->set(name, value);
    if (!e.empty()) return {driveError(e)};
    return {};
}

// "Axis=A1 Command=J 100" (the command is the rest of the line)
std::vector<ControllerText> ControllerCommands::driveCommand(const std::string& args) {
    std::string s = args, axis, command;
    if (!field(s, "Axis", false, axis) || !field(s, "Command", true, command) || command.empty())
        return {error(ControllerError::Syntax)};
    Axis* a = findAxis(axis);
    if (!a) return {error(ControllerError::UnknownAxis)};
    Reply r = a->drive->command(command);
    if (!r.ok()) return {driveError(r.error)};
    if (r.lines.empty()) return {};
    std::string text;
    for (size_t i = 0; i < r.lines.size(); ++i) text += (i ? "\n" : "") + r.lines[i];
    return {{'D', text}};
}

std::vector<ControllerText> ControllerCommands::execute(const std::string& raw) {
    const std::string cmd = trim(raw);
    if (cmd.empty()) return {};
    std::string rest;
    if (startsWith(cmd, "?DriveVariable", rest)) return driveVariable(rest);
    if (keyword(cmd, "WriteDriveVariable", rest)) return writeDriveVariable(rest);
    if (keyword(cmd, "DriveCommand", rest)) return driveCommand(rest);
    for (const char* word : {"stop", "proceed"}) {
        if (!keyword(cmd, word, rest)) continue;
        std::lock_guard<std::mutex> g(m_);
        Axis* a = findAxis(rest);
        if (!a) return {error(ControllerError::UnknownAxis)};
        a->stopped = word[0] == 's';
        return {};
    }
    if (cmd[0] == '?') {
        const std::string name = trim(cmd.substr(1));
        if (!variableName(name)) return {error(ControllerError::Syntax)};
        std::lock_guard<std::mutex> g(m_);
        auto it = variables_.find(upper(name));
        if (it == variables_.end()) return {error(ControllerError::UnknownVariable)};
        return {{'D', it->second}};
    }
    if (auto eq = cmd.find('='); eq != std::string::npos) {
        const std::string name = trim(cmd.substr(0, eq));
        std::string value = trim(cmd.substr(eq + 1));
        if (!variableName(name)) return {error(ControllerError::Syntax)};
        if (upper(name) == "VER") return {error(ControllerError::ReadOnly)};
        // A string value comes in one pair of double quotes; the variable holds the text.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::lock_guard<std::mutex> g(m_);
        variables_[upper(name)] = value;
        return {};
    }
    return {error(ControllerError::UnknownCommand)};
}

} // namespace tunedeck::sim
