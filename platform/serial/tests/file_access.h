// For the tests of a device the user may not open: the file-permission checks as an ordinary
// user meets them, on a process that may run as root, and a stand-in device node.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tunedeck::serial::test {

// While it lives, the calling thread has no capability that overrides file permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): root's opens are checked against owner, group
// and mode as anyone else's. The capabilities stay permitted and come back at the end.
// Capabilities belong to a thread, so only opens on this thread are affected.
class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            why_ = std::string("capget: ") + std::strerror(errno);
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        lowered[0].effective &= ~mask;
        if (::syscall(SYS_capset, &header_, lowered) != 0) {
            why_ = std::string("capset: ") + std::strerror(errno);
            return;
        }
        dropped_ = true;
    }
    ~WithoutFileAccessOverride() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

    // True when the permission checks now apply; else why not.
    bool ok() const { return dropped_; }
    const std::string& why() const { return why_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    std::string why_;
};

// The group a stand-in device is given: dialout, where the system has it (the group of
// serial devices on Debian), else nogroup; -1 when neither exists.
inline gid_t serialGroup() {
    for (const char* name : {"dialout", "nogroup"})
        if (const group* g = ::getgrnam(name)) return g->gr_gid;
    return static_cast<gid_t>(-1);
}

// True when this process's user is a member of the group (it would open what the group may).
inline bool memberOf(gid_t gid) {
    if (::getegid() == gid) return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

inline std::string groupNameOf(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? std::string(g->gr_name) : std::to_string(gid);
}

// A stand-in device node: a file at `path` with the given owner, group and mode, as a
// serial device a user may not open. Empty when it could not be made so (changing the
// owner needs CAP_CHOWN), else the file's group.
inline std::string makeLockedNode(const std::filesystem::path& path, mode_t mode, uid_t owner, gid_t group,
                                  std::string* why) {
    std::ofstream(path).put('\n');
    if (::chown(path.c_str(), owner, group) != 0) {
        *why = "cannot give " + path.string() + " to " + std::to_string(owner) + ":" + std::to_string(group) +
               ": " + std::strerror(errno);
        return {};
    }
    if (::chmod(path.c_str(), mode) != 0) {
        *why = std::string("chmod: ") + std::strerror(errno);
        return {};
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    return groupNameOf(st.st_gid);
}

} // namespace tunedeck::serial::test
