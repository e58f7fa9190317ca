/*
 * Prepares directories with mode 0700, or 0710 when a group is given, and picks the default one
 * for sockets. defaultSocketDir builds a path and hands it to ensurePrivateDir, which creates the
 * directory or brings an existing one to the wanted group and mode. A failure gives false or an
 * empty string, with the reason in `error` when that is not null.
 */
#include "platform/rpc.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "wire.h"

namespace tunedeck::rpc {

bool ensurePrivateDir(const std::string& dir, std::optional<gid_t> group, std::string* error) {
    auto failed = [&](const std::string& text) {
        if (error) *error = dir + ": " + text;
        return false;
    };
    const mode_t want = group ? 0710 : 0700;
    if (::mkdir(dir.c_str(), want) < 0 && errno != EEXIST)
        return failed(detail::errnoText(errno));
    // Opened without following a link, then checked through the descriptor, so the checks
    // apply to what is really there.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failed(errno == ELOOP || errno == ENOTDIR ? "not a directory (or a symlink)"
                                                               : detail::errnoText(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) < 0) return failed(detail::errnoText(errno));
    if (!S_ISDIR(st.st_mode)) return failed("not a directory");
    if (st.st_uid != ::geteuid()) return failed("owned by another user");
    if (group && st.st_gid != *group && ::fchown(fd.get(), uid_t(-1), *group) < 0)
        return failed("cannot give it to the group: " + detail::errnoText(errno));
    // The umask cuts mkdir's mode, and the directory may be older: under umask 077 a wanted 0710
    // arrives as 0700 and is corrected here.
    if ((st.st_mode & 07777) != want && ::fchmod(fd.get(), want) < 0)
        return failed(detail::errnoText(errno));
    return true;
}

std::string defaultSocketDir(std::string* error) {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to /tmp, for uid 1000 to /tmp/tunedeck-1000.
    if (xdg && *xdg == '/')
        dir = std::string(xdg) + "/tunedeck";
    else
        dir = "/tmp/tunedeck-" + std::to_string(::geteuid());
    if (!ensurePrivateDir(dir, std::nullopt, error)) return {};
    return dir;
}

} // namespace tunedeck::rpc
