#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunedeck::files {

namespace {

std::error_code lastErrno() { return {errno, std::generic_category()}; }

// Temporary files are named ".<name>.tmp<pid>.<start>-<n>", <start> being when the writing
// process started, so a later writer can tell whose a left one was and whether that very
// process still runs (process ids come round again soon on a busy machine).
std::string tempPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp";
}

// The start time of a process in clock ticks since boot; 0 when it is not running (or the
// process table cannot be read).
unsigned long long processStart(long pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    // After the name: state is field 3, the start time field 22.
    ++p;
    for (int field = 3; field < 22 && *p; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

// This process's part of the name (made again in a child after fork).
std::string selfToken() {
    static std::atomic<long> cachedPid{0};
    static std::atomic<unsigned long long> cachedStart{0};
    const long pid = ::getpid();
    if (cachedPid.load() != pid) {
        cachedStart = processStart(pid);
        cachedPid = pid;
    }
    return std::to_string(pid) + "." + std::to_string(cachedStart.load());
}

// Reads "<digits>" from the front of `s`; false when there are none.
bool number(std::string_view& s, unsigned long long& v) {
    std::size_t i = 0;
    v = 0;
    while (i < s.size() && i < 20 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i == 0) return false;
    s.remove_prefix(i);
    return true;
}

std::filesystem::path resolveTarget(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec) return resolved;
    }
    return file;
}

void syncFolder(const std::filesystem::path& dir) {
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

void removeStaleTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path target = resolveTarget(file);
    const std::filesystem::path dir = target.parent_path();
    const std::string prefix = tempPrefix(target);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = name.substr(prefix.size());
        unsigned long long pid = 0, start = 0;
        if (!number(rest, pid) || rest.empty() || rest.front() != '.') continue;
        rest.remove_prefix(1);
        if (!number(rest, start) || rest.empty() || rest.front() != '-') continue;
        if (pid == 0 || pid > 0x7fffffff) continue;
        // Only a writer that is gone leaves its file for good; one still running may be
        // about to rename it. A process of that id that started at another time is not it.
        unsigned long long now = processStart(static_cast<long>(pid));
        if (now == 0) {
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        } else if (now == start) {
            continue;
        }
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

AtomicWriter::~AtomicWriter() { discard(); }

std::error_code AtomicWriter::open(const std::filesystem::path& file) {
    discard();
    target_ = resolveTarget(file);
    struct stat st {};
    bool existed = ::stat(target_.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    removeStaleTemporaries(target_);

    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target_.parent_path();
    const std::string prefix = tempPrefix(target_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = dir / (prefix + selfToken() + "-" + std::to_string(counter.fetch_add(1)));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            auto ec = lastErrno();
            temp_.clear();
            return ec;
        }
    }
    if (fd_ < 0) {
        temp_.clear();
        return std::make_error_code(std::errc::file_exists);
    }
    if (existed && ::fchmod(fd_, st.st_mode & 07777) != 0) {
        auto ec = lastErrno();
        discard();
        return ec;
    }
    return {};
}

std::error_code AtomicWriter::write(std::string_view bytes) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastErrno();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code AtomicWriter::commit() {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code ec;
    if (::fsync(fd_) != 0) ec = lastErrno();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !ec) ec = lastErrno();
    if (!ec && ::rename(temp_.c_str(), target_.c_str()) != 0) ec = lastErrno();
    if (ec) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return ec;
    }
    temp_.clear();
    syncFolder(target_.parent_path());
    return {};
}

void AtomicWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::error_code writeAtomic(const std::filesystem::path& file, std::string_view bytes) {
    WriteStep failed;
    return writeAtomic(file, bytes, failed);
}

std::error_code writeAtomic(const std::filesystem::path& file, std::string_view bytes, WriteStep& failed) {
    AtomicWriter w;
    failed = WriteStep::Open;
    if (auto ec = w.open(file)) return ec;
    failed = WriteStep::Write;
    if (auto ec = w.write(bytes)) return ec;
    return w.commit();
}

} // namespace tunedeck::files
