#include "platform/serial.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunedeck::serial {

namespace {

// The group's name, or its number where the system has no name for it.
std::string groupName(gid_t gid) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group gr{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (found && found->gr_name && *found->gr_name) return found->gr_name;
    return std::to_string(gid);
}

// "crw-rw----" as ls -l writes it (the file kind, then the nine permission letters).
std::string modeText(mode_t m) {
    std::string s = S_ISCHR(m) ? "c" : S_ISDIR(m) ? "d" : S_ISREG(m) ? "-" : "?";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? letters[i] : '-';
    return s;
}

// What a person does about a device the system will not let them open. Serial devices
// belong to a group (dialout on Debian) whose members may use them; membership counts
// from the next login.
std::string permissionAdvice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0)
        return "You may not use this device: ask your administrator for access (ls -l " + path +
               " shows its owner, group and mode).";
    const std::string group = groupName(st.st_gid);
    std::string advice = "The device belongs to the group " + group + ": add yourself to it (sudo usermod -aG " +
                         group + " $USER), then log in again.";
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        advice += " Its mode, " + modeText(st.st_mode) + ", does not let that group read and write it" +
                  " either: ask your administrator to allow it.";
    return advice;
}

std::optional<OpenProblem> explain(const std::string& path, int err, const std::string& reason) {
    if (path.empty()) return std::nullopt;
    OpenProblem p;
    p.cause = path + ": " + (err ? std::string(std::strerror(err)) : reason.empty() ? "cannot open" : reason);
    if (err == EACCES || err == EPERM) p.advice = permissionAdvice(path);
    return p;
}

} // namespace

std::string OpenProblem::line() const { return advice.empty() ? cause : cause + ". " + advice; }

std::optional<OpenProblem> explainOpenFailure(const CommError& e) {
    return explain(e.path(), e.sysError(), e.reason());
}

std::optional<OpenProblem> explainOpenFailure(const Error& e) { return explain(e.path(), e.sysError(), e.reason()); }

} // namespace tunedeck::serial
