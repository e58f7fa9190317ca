/*
 * Loads small test libraries through `Library::load` and checks which file was picked, what its
 * entry points return and the exact text `lastError()` leaves behind. Libraries of one file name
 * sit in several folders under `kDir` and differ in the string `TestLibWhere` returns, so that
 * string shows which folder won the search. Where the search order matters, a `LibraryPathEnv`
 * must be built before the load, since the variable is process-wide. The lifetime tests use the
 * counter inside the library instead: it goes on counting while the library stays loaded and
 * starts again at 1 after a real unload.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

using namespace tunedeck::dynlib;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = DYNLIB_TEST_DIR;

// Sets TUNEDECK_LIBRARY_PATH for one test and puts the old value back.
class LibraryPathEnv {
public:
    // A null `value` removes the variable, which differs from setting it to an empty string.
    explicit LibraryPathEnv(const char* value) {
        // The old value is copied into a string before the variable changes, because the pointer
        // from `getenv` may not survive a later `setenv` or `unsetenv`.
        if (const char* old = std::getenv("TUNEDECK_LIBRARY_PATH")) old_ = old;
        if (value)
            setenv("TUNEDECK_LIBRARY_PATH", value, 1);
        else
            unsetenv("TUNEDECK_LIBRARY_PATH");
    }
    ~LibraryPathEnv() {
        if (old_)
            setenv("TUNEDECK_LIBRARY_PATH", old_->c_str(), 1);
        else
            unsetenv("TUNEDECK_LIBRARY_PATH");
    }

private:
    // Empty when the variable was not set at all, so the destructor can tell "unset" from "set to
    // nothing".
    std::optional<std::string> old_;
};

// The returned text lives inside the loaded library. Copying it into a `std::string` here keeps
// the result usable after `lib` is released.
std::string where(const Library& lib) {
    auto fn = lib.entry<const char*()>("TestLibWhere");
    return fn ? fn() : "<none>";
}

} // namespace

// A name that is not yet a Linux one is lower-cased, loses its extension and gains "lib" and
// ".so". "LIBFOO.DLL" therefore becomes "liblibfoo.so": a "lib" at its start does not stop the
// prefix from being added.
TEST(DynlibName, MapsOriginalNamesToLinuxFileNames) {
    struct Case {
        const char* original;
        const char* file;
    } cases[] = {
        {"VQVLTB32.DLL", "libvqvltb32.so"},
        {"VQMCTB32.DLL", "libvqmctb32.so"},
        {"vqvltb32.dll", "libvqvltb32.so"},
        {"VqVlTb32.Dll", "libvqvltb32.so"},
        {"VQVLTB32", "libvqvltb32.so"},   // no extension: as if ".DLL"
        {"VQVLTB32.", "libvqvltb32.so"},  // a trailing dot means no extension
        {"VLMC32.DLL", "libvlmc32.so"},
        {"VQAPI32_95.DLL", "libvqapi32_95.so"},
        {"VLMCAPP.CPL", "libvlmcapp.so"},
        {"libvqvltb32.so", "libvqvltb32.so"},  // already a Linux name
        {"libvlmc32.so.1", "libvlmc32.so.1"},
        {"LIBFOO.DLL", "liblibfoo.so"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(libraryFileName(c.original), c.file) << c.original;
}

// An engaged but empty `beside` path means "no such folder", while leaving the argument out
// selects the default one. The third case names `kDir` itself by way of "system/..", a folder that
// exists but lacks the file, so the search has to move on.
TEST(DynlibSearch, BesideFolderComesFirstThenEnvironmentThenSystem) {
    const std::string envList = (kDir / "env").string();
    struct Case {
        const char* what;
        std::optional<fs::path> beside;
        std::optional<std::string> env;
        const char* expect;
    } cases[] = {
        {"beside wins over env and system", kDir / "beside", envList, "beside"},
        {"no beside folder: env", fs::path{}, envList, "env"},
        {"beside folder without the file: env", kDir / "system" / "..", envList, "env"},
        {"empty and missing env entries skipped", fs::path{},
         "::/nonexistent/tunedeck:" + envList + ":", "env"},
        {"nothing given: system search", fs::path{}, std::nullopt, "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each round, so the old value is back before the next case starts, even
        // when an `ASSERT` leaves the test early.
        LibraryPathEnv env(c.env ? c.env->c_str() : nullptr);
        Library lib = Library::load("VQORDER.DLL", c.beside);
        ASSERT_TRUE(lib.loaded()) << lastError();
        EXPECT_EQ(where(lib), c.expect);
        EXPECT_EQ(lib.path().filename(), "libvqorder.so");
        EXPECT_EQ(lastError(), "");
    }
}

TEST(DynlibSearch, DefaultBesideFolderIsTheLoadingModulesOwn) {
    // This layer is linked into the test executable, so "beside the loading library" is the
    // executable's folder, where vqhere was built.
    EXPECT_EQ(moduleDirectory(), fs::canonical("/proc/self/exe").parent_path());
    // With the variable unset, a hit cannot come from the environment list.
    LibraryPathEnv env(nullptr);
    Library lib = Library::load("VQHERE.DLL");
    ASSERT_TRUE(lib.loaded()) << lastError();
    EXPECT_EQ(where(lib), "module");
    EXPECT_EQ(fs::canonical(lib.path()).parent_path(), moduleDirectory());
}

// A system search starts from a bare file name, yet `path()` must name a real file:
// `fs::canonical` throws when its argument does not exist.
TEST(DynlibSearch, SystemSearchReportsTheFileItFound) {
    LibraryPathEnv env(nullptr);
    Library lib = Library::load("VQTBLA.DLL", fs::path{});
    ASSERT_TRUE(lib.loaded()) << lastError();
    EXPECT_EQ(fs::canonical(lib.path()), fs::canonical(kDir / "system" / "libvqtbla.so"));
}

TEST(DynlibEntry, FoundByNameAndCalled) {
    Library lib = Library::load("VQTBLA.DLL", fs::path{});
    ASSERT_TRUE(lib.loaded()) << lastError();
    using GetLong = int(void*, void*, const char*, std::int32_t*);
    auto* get = lib.entry<GetLong>("VQIPVariableGetLongValue");
    ASSERT_NE(get, nullptr) << lastError();
    std::int32_t v = 0;
    // The test library writes 42 for a name starting with 'V' and -1 otherwise, so 42 shows that
    // both the name and the output pointer arrived intact.
    EXPECT_EQ(get(nullptr, nullptr, "VBUS", &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(lastError(), "");
}

TEST(DynlibEntry, MissingEntryPointIsNullWithItsNameInTheError) {
    Library lib = Library::load("VQTBLB.DLL", fs::path{});
    ASSERT_TRUE(lib.loaded()) << lastError();
    // This library has the string getter but no long getter, so the failure below concerns one
    // symbol and not the whole load.
    EXPECT_NE(lib.symbol("VQIPVariableGetStringValue"), nullptr);
    EXPECT_EQ(lib.symbol("VQIPVariableGetLongValue"), nullptr);
    EXPECT_EQ(lastError(), "entry point \"VQIPVariableGetLongValue\" not found in \"VQTBLB.DLL\" (" +
                               lib.path().string() + ")");
    // A later success clears the error.
    EXPECT_NE(lib.symbol("VQIPInitializeTable"), nullptr);
    EXPECT_EQ(lastError(), "");

    Library none;
    EXPECT_EQ(none.symbol("VQIPInitializeTable"), nullptr);
    EXPECT_EQ(lastError(), "cannot find entry point \"VQIPInitializeTable\": library not loaded");
}

TEST(DynlibErrors, MissingLibraryNamesWhatWasSearched) {
    LibraryPathEnv env((kDir / "env").c_str());
    Library lib = Library::load("VQNOSUCH.DLL", kDir / "beside");
    EXPECT_FALSE(lib.loaded());
    EXPECT_FALSE(lib);
    // The folders must appear in search order, the beside folder before the environment entries.
    std::string expectStart = "cannot load \"VQNOSUCH.DLL\" (libvqnosuch.so): not found in " +
                              (kDir / "beside").string() + ", " + (kDir / "env").string() +
                              " nor by the system search: ";
    // Only the start is compared, because the rest of the message is the system loader's own text.
    EXPECT_EQ(lastError().substr(0, expectStart.size()), expectStart) << lastError();
    EXPECT_NE(lastError().find("libvqnosuch.so: cannot open shared object file"), std::string::npos)
        << lastError();
}

// The beside folder does hold libvqorder.so, so a loader that merely cut the folder off these
// names would succeed. Backslashes count as separators too, although Linux allows them in file
// names.
TEST(DynlibErrors, NamesWithAFolderOrNoNameAreRefused) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"../VQORDER.DLL", "cannot load \"../VQORDER.DLL\": a library name must not name a folder"},
        {"C:\\VQ\\VQORDER.DLL",
         "cannot load \"C:\\VQ\\VQORDER.DLL\": a library name must not name a folder"},
        {"/tmp/libvqorder.so",
         "cannot load \"/tmp/libvqorder.so\": a library name must not name a folder"},
        {"", "cannot load a library without a name"},
    };
    for (const auto& c : cases) {
        Library lib = Library::load(c.name, kDir / "beside");
        EXPECT_FALSE(lib.loaded()) << c.name;
        EXPECT_EQ(lastError(), c.error);
    }
}

TEST(DynlibErrors, BrokenFileFoundFirstIsReportedNotSkipped) {
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("tunedeck-dynlib-" + std::to_string(getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "libvqorder.so") << "not a library\n"; }
    // The environment folder has a working libvqorder.so, so passing over the broken file would
    // make the load succeed and fail this test.
    LibraryPathEnv env((kDir / "env").c_str());
    Library lib = Library::load("VQORDER.DLL", dir);
    EXPECT_FALSE(lib.loaded());
    std::string expectStart = "cannot load \"VQORDER.DLL\" from " + (dir / "libvqorder.so").string() + ": ";
    EXPECT_EQ(lastError().substr(0, expectStart.size()), expectStart) << lastError();
    fs::remove_all(dir);
}

// The counter runs 1, 2, 3 across `a` and `b` because they share one loaded image. The end of the
// block releases `b`, the last holder, so `c` gets a fresh image and counts from 1.
TEST(DynlibLifetime, FreeUnloadsAndALaterLoadStartsAfresh) {
    using Init = int();
    {
        Library a = Library::load("VQTBLA.DLL", fs::path{});
        ASSERT_TRUE(a.loaded());
        // A second load of the same file (as two product types share one library) shares
        // its state; each load is released on its own.
        Library b = Library::load("VQTBLA.DLL", fs::path{});
        ASSERT_TRUE(b.loaded());
        EXPECT_EQ(a.entry<Init>("VQIPInitializeTable")(), 1);
        EXPECT_EQ(b.entry<Init>("VQIPInitializeTable")(), 2);
        a.free();
        EXPECT_FALSE(a.loaded());
        EXPECT_EQ(b.entry<Init>("VQIPInitializeTable")(), 3) << "b keeps the library loaded";
        a.free(); // a second free does nothing
    }
    Library c = Library::load("VQTBLA.DLL", fs::path{});
    ASSERT_TRUE(c.loaded());
    EXPECT_EQ(c.entry<Init>("VQIPInitializeTable")(), 1) << "unloaded in between";
}

TEST(DynlibLifetime, MoveHandsOverTheLoad) {
    Library a = Library::load("VQTBLA.DLL", fs::path{});
    ASSERT_TRUE(a.loaded());
    // Exactly one of the two objects may own the load after a move. If `a` still counted as
    // loaded, its destructor would release the library a second time.
    Library b = std::move(a);
    EXPECT_FALSE(a.loaded());
    EXPECT_TRUE(b.loaded());
    EXPECT_EQ(b.originalName(), "VQTBLA.DLL");
    Library c;
    // Move assignment is checked apart from move construction, here into an object that holds
    // nothing.
    c = std::move(b);
    EXPECT_TRUE(c.loaded());
    EXPECT_NE(c.symbol("VQIPInitializeTable"), nullptr);
}
