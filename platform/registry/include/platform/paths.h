// Where the programs keep their files: the user's configuration and data folders.
// TUNEDECK_HOME, when set, is the base of both ($TUNEDECK_HOME/config, $TUNEDECK_HOME/data);
// otherwise the XDG folders ($XDG_CONFIG_HOME/tunedeck, $XDG_DATA_HOME/tunedeck, defaulting
// to ~/.config/tunedeck and ~/.local/share/tunedeck). Folders that do not exist yet are
// created, each with mode 0700; existing folders are left as they are.
#pragma once

#include <filesystem>
#include <system_error>

namespace tunedeck::paths {

// The folder, created when missing; `ec` reports a folder that could not be created (the
// path is returned all the same).
std::filesystem::path configDir(std::error_code& ec);
std::filesystem::path dataDir(std::error_code& ec);
// The same, creation failures left to the first file operation in the folder to report.
std::filesystem::path configDir();
std::filesystem::path dataDir();

// Creates `dir` and its missing parents with mode 0700.
std::error_code makeDirs(const std::filesystem::path& dir);

} // namespace tunedeck::paths
