/*
 * Checks how the configuration and data folders are chosen from environment variables and with
 * which modes they are created. Each test makes a temporary folder, points the variables into it
 * through a guard object, then calls the path functions and inspects the disk. The folder is
 * declared before the guard, so the variables are restored before the folder is removed. The
 * environment belongs to the whole process, so these tests must not run in parallel threads.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tunedeck;

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class Env {
public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        // Undoing in reverse matters when one name was set twice: a variable saved first as unset
        // and then as "/x/c" ends up unset again.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    // Holds the name pointers and not copies, so the names must outlive this object; string
    // literals do.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/paths-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Masks out the set-id and sticky bits, so comparisons see just the nine rwx bits.
fs::perms perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

} // namespace

TEST(Paths, TuneDeckHomeHoldsConfigAndDataCreatedPrivate) {
    TempDir t;
    Env env;
    env.set("TUNEDECK_HOME", (t.path() / "home").string());
    // A decoy: TUNEDECK_HOME must win, and the last check shows that this folder was not even
    // created.
    env.set("XDG_CONFIG_HOME", (t.path() / "xdgc").string());
    std::error_code ec;
    EXPECT_EQ(paths::configDir(ec), t.path() / "home/config");
    EXPECT_FALSE(ec);
    EXPECT_EQ(paths::dataDir(ec), t.path() / "home/data");
    EXPECT_FALSE(ec);
    EXPECT_EQ(perms(t.path() / "home"), fs::perms::owner_all);
    EXPECT_EQ(perms(t.path() / "home/config"), fs::perms::owner_all);
    EXPECT_EQ(perms(t.path() / "home/data"), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(t.path() / "xdgc"));
}

TEST(Paths, XdgFoldersThenHome) {
    TempDir t;
    Env env;
    env.set("TUNEDECK_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", (t.path() / "c").string());
    env.set("XDG_DATA_HOME", (t.path() / "d").string());
    env.set("HOME", (t.path() / "h").string());
    EXPECT_EQ(paths::configDir(), t.path() / "c/tunedeck");
    EXPECT_EQ(paths::dataDir(), t.path() / "d/tunedeck");
    EXPECT_TRUE(fs::is_directory(t.path() / "c/tunedeck"));

    // Unset, empty or relative XDG variables fall back to the home folder.
    env.set("XDG_CONFIG_HOME", "");
    env.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(paths::configDir(), t.path() / "h/.config/tunedeck");
    EXPECT_EQ(paths::dataDir(), t.path() / "h/.local/share/tunedeck");
    EXPECT_EQ(perms(t.path() / "h/.local"), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(Paths, ExistingFolderKeepsItsModeAndFailureIsReported) {
    TempDir t;
    Env env;
    fs::create_directories(t.path() / "home/config");
    // Mode 0750 differs from the 0700 of newly made folders, so an unwanted chmod would show.
    fs::permissions(t.path() / "home/config", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec);
    env.set("TUNEDECK_HOME", (t.path() / "home").string());
    std::error_code ec;
    paths::configDir(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(perms(t.path() / "home/config"),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    std::ofstream(t.path() / "file") << "x";
    env.set("TUNEDECK_HOME", (t.path() / "file").string());
    // The path is returned even on failure, so a caller has to look at ec, not for an empty path.
    EXPECT_EQ(paths::dataDir(ec), t.path() / "file/data");
    EXPECT_EQ(ec, std::errc::not_a_directory);
}
