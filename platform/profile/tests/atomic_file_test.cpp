// Files replaced whole: writers killed at random moments leave the old file or the new one,
// never a torn or empty one, and the next writer clears the temporary files they left.
#include "platform/atomic_file.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tunedeck;

namespace {

// mkdtemp fills in the X's in place, so the template is a writable array and not a pointer to a
// literal. Cleanup passes an error code because a destructor must not throw. Forked children here
// end by SIGKILL or _exit, so their copy of the object does not delete the folder under the
// parent.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/atomic-file-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts by name: an entry with ".tmp" anywhere in its file name is a temporary. The targets used
// in these tests must therefore not contain that text themselves.
int temporaries(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
    return n;
}

// Version i of a file: big enough that a write takes several system calls.
std::string version(int i) {
    std::string body(256 * 1024, static_cast<char>('a' + i % 26));
    return "version " + std::to_string(i) + "\n" + body + "end\n";
}

// Takes the number after the 8-byte prefix, builds that version afresh and compares every byte.
// "version 27" must be followed by 262144 letters 'b' (27 % 26 = 1) and "end", so a shortened file
// or a mix of two versions fails.
bool isVersion(const std::string& bytes) {
    if (bytes.rfind("version ", 0) != 0) return false;
    return bytes == version(std::stoi(bytes.substr(8)));
}

const std::string kIniValue(64 * 1024, 'x');

struct Writer {
    const char* name;
    // Results are dropped inside these functions, so a failed write shows up only through the
    // check that follows.
    std::function<void(const fs::path&, int)> write; // writes version i
    std::function<bool(const fs::path&)> whole;      // the file is one whole version
};

const Writer kWriters[] = {
    {"whole file",
     [](const fs::path& f, int i) { (void)files::writeAtomic(f, version(i)); },
     [](const fs::path& f) { return isVersion(slurp(f)); }},
    {"in pieces",
     [](const fs::path& f, int i) {
         files::AtomicWriter w;
         // A true result means an error here, so the function leaves without committing.
         if (w.open(f)) return;
         std::string bytes = version(i);
         // Version 1 has 10 + 262144 + 4 bytes, which makes 64 full pieces and a last one of 14;
         // substr shortens that one by itself. A kill can fall between any two pieces.
         for (std::size_t off = 0; off < bytes.size(); off += 4096)
             if (w.write(std::string_view(bytes).substr(off, 4096))) return;
         (void)w.commit();
     },
     [](const fs::path& f) { return isVersion(slurp(f)); }},
    {"INI file",
     [](const fs::path& f, int i) {
         (void)profile::writeString(f, "Section", "Key" + std::to_string(i % 7), kIniValue);
     },
     [](const fs::path& f) {
         // Every key present is whole, and the first one written is always there.
         std::string bytes = slurp(f);
         // Key0 comes from the write of version 0 before the first fork, so its absence means lost
         // data. The other keys may not have been reached yet and then read as empty.
         if (profile::readString(f, "Section", "Key0") != kIniValue) return false;
         for (int k = 0; k < 7; ++k) {
             std::string v = profile::readString(f, "Section", "Key" + std::to_string(k));
             if (!v.empty() && v != kIniValue) return false;
         }
         return bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
     }},
};

} // namespace

TEST(AtomicFile, WritersKilledAtRandomMomentsNeverLeaveATornFile) {
    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 rng(20261214);
    for (const Writer& w : kWriters) {
        TempDir dir;
        const fs::path f = dir.path / "TABLE.TBL";
        // Written before any child exists, so there is a whole file to find even when a child dies
        // before finishing its first write.
        w.write(f, 0);
        ASSERT_TRUE(w.whole(f)) << w.name;
        int killedWithTemporaries = 0;
        for (int round = 0; round < 60; ++round) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The loop has no exit: only the signal ends the child, and SIGKILL gives it no
                // chance to tidy up.
                for (int i = 1;; ++i) w.write(f, i);
            }
            ::usleep(static_cast<useconds_t>(rng() % 3000));
            ::kill(pid, SIGKILL);
            int status = 0;
            // Reaping the child first makes sure that nothing is still writing while the file is
            // checked.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(w.whole(f)) << w.name << ": torn after kill " << round << " ("
                                    << fs::file_size(f) << " bytes)";
            if (temporaries(dir.path) > 0) ++killedWithTemporaries;
        }
        // The next writer removes what the killed ones left.
        w.write(f, 99);
        EXPECT_TRUE(w.whole(f)) << w.name;
        EXPECT_EQ(temporaries(dir.path), 0) << w.name << " (" << killedWithTemporaries
                                            << " kills left temporary files)";
    }
}

TEST(AtomicFile, TemporariesOfRunningWritersAreKept) {
    TempDir dir;
    const fs::path f = dir.path / "a.ini";
    // Two writers in the middle of a write: one keeps running, the other is killed.
    auto startWriter = [&](const fs::path& file, int gate[2]) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The child inherits the pipe through fork, reports once its partial data is written,
            // then sleeps with the writer still open.
            files::AtomicWriter w;
            (void)w.open(file);
            (void)w.write("partial");
            char c = 1;
            (void)!::write(gate[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        // Blocks until the child's byte arrives, so the temporary exists when the function
        // returns. EXPECT is used because ASSERT needs a function returning void.
        EXPECT_EQ(::read(gate[0], &c, 1), 1);
        return pid;
    };
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t running = startWriter(f, gate);
    pid_t killed = startWriter(f, gate);
    pid_t otherFile = startWriter(dir.path / "b.ini", gate);
    ::kill(killed, SIGKILL);
    ::kill(otherFile, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ::waitpid(otherFile, nullptr, 0);
    // One for each of the three writers; the two killed ones could not remove theirs.
    ASSERT_EQ(temporaries(dir.path), 3);
    ASSERT_FALSE(files::writeAtomic(f, "whole\n"));
    EXPECT_EQ(slurp(f), "whole\n");
    // 3 - 1 = 2: only the dead writer of a.ini loses its temporary.
    EXPECT_EQ(temporaries(dir.path), 2)
        << "the running writer's file stays (it may yet rename it), and another file's "
           "temporaries are left to that file's writers";
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ::close(gate[0]);
    ::close(gate[1]);
    // With the last writer reaped, each target needs its own sweep, since a sweep covers the
    // temporaries of one target only.
    files::removeStaleTemporaries(f);
    files::removeStaleTemporaries(dir.path / "b.ini");
    EXPECT_EQ(temporaries(dir.path), 0);
}

TEST(AtomicFile, FailuresLeaveTheOldFile) {
    TempDir dir;
    const fs::path f = dir.path / "keep.txt";
    ASSERT_FALSE(files::writeAtomic(f, "old"));
    ::chmod(f.c_str(), 0640);
    {
        // Discarded before commit: nothing changes.
        files::AtomicWriter w;
        // These calls give an error that tests true, so ASSERT_FALSE means success.
        ASSERT_FALSE(w.open(f));
        ASSERT_FALSE(w.write("new"));
    }
    // The writer went out of scope uncommitted, which must also have removed its temporary.
    EXPECT_EQ(slurp(f), "old");
    EXPECT_EQ(temporaries(dir.path), 0);
    // A replaced file keeps its permissions; a folder is never replaced.
    ASSERT_FALSE(files::writeAtomic(f, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask drops the file type bits. 0640 differs from the 0644 that a plain create gives
    // under the common umask 022, so a match shows the mode was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    fs::create_directory(dir.path / "folder");
    EXPECT_EQ(files::writeAtomic(dir.path / "folder", "x"),
              std::make_error_code(std::errc::is_a_directory));
    // Only the presence of an error is checked, not which one.
    EXPECT_TRUE(files::writeAtomic(dir.path / "missing" / "x", "x"));
    EXPECT_EQ(temporaries(dir.path), 0);
}
