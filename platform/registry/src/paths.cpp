/*
 * Turns environment variables into the two per-user folders and creates them along the way. Each
 * public lookup hands its folder names to one resolver, which picks the base, appends the
 * program's part and runs makeDirs on the result. The overloads without an error code pass a local
 * one and drop it.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunedeck::paths {

namespace {

// Unset and empty look the same to callers, so an empty TUNEDECK_HOME falls through to the XDG
// rules.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path homeDir() {
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // pw_dir points into buf, so it is copied into the returned path before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* name, const char* fallbackBelowHome) {
    std::filesystem::path p = env(name);
    if (!p.empty() && p.is_absolute())
        return p;
    return homeDir() / fallbackBelowHome;
}

std::filesystem::path resolve(const char* homeSub, const char* xdgName, const char* xdgFallback,
                              std::error_code& ec) {
    std::filesystem::path dir;
    std::string base = env("TUNEDECK_HOME");
    if (!base.empty())
        dir = std::filesystem::path(base) / homeSub;
    else
        dir = xdg(xdgName, xdgFallback) / "tunedeck";
    ec = makeDirs(dir);
    return dir;
}

} // namespace

std::error_code makeDirs(const std::filesystem::path& dir) {
    if (dir.empty())
        return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::error_code{}
                                   : std::make_error_code(std::errc::not_a_directory);
    std::filesystem::path parent = dir.parent_path();
    // The root is its own parent_path, so the comparison ends the recursion there.
    if (!parent.empty() && parent != dir) {
        if (std::error_code ec = makeDirs(parent))
            return ec;
    }
    // Another process may create the folder between stat and mkdir, so EEXIST counts as success.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {errno, std::generic_category()};
    return {};
}

std::filesystem::path configDir(std::error_code& ec) {
    return resolve("config", "XDG_CONFIG_HOME", ".config", ec);
}

std::filesystem::path dataDir(std::error_code& ec) {
    return resolve("data", "XDG_DATA_HOME", ".local/share", ec);
}

std::filesystem::path configDir() {
    std::error_code ignored;
    return configDir(ignored);
}

std::filesystem::path dataDir() {
    std::error_code ignored;
    return dataDir(ignored);
}

} // namespace tunedeck::paths
