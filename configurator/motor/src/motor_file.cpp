/*
 * Reads and writes motor database files made of fixed-size records numbered from 1, and finds
 * those files in the installed and user data folders. A MotorFile owns one descriptor: opening
 * checks the record endings first and only then takes the descriptor over, and the record methods
 * refuse to work without it. Reads and writes give their own offset, so no call depends on a file
 * position left by another. Writes need a file opened as writable and count as done only after a
 * flush. The free functions handle whole files, backup names and the folder listing.
 */
#include "motor/motor_file.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tunedeck::configurator::motor {

namespace {

std::string reason(int e) { return std::strerror(e); }

bool writeFully(int fd, const uint8_t* data, size_t size, off_t at, std::string& error) {
    while (size > 0) {
        // pwrite may take only part of the data, so pointer, size and offset move on together:
        // after 600 of 1000 bytes the next call writes 400 at offset 600.
        ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = reason(errno);
            return false;
        }
        // Zero bytes written sets no errno and would loop forever, so it is reported as a full
        // disk.
        if (n == 0) {
            error = reason(ENOSPC);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

bool flushed(int fd, std::string& error) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = reason(errno);
        return false;
    }
    return true;
}

bool readFully(int fd, uint8_t* data, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        // End of file before size bytes counts as failure too, and leaves errno as it was.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Why the open file is no motor database file, "" when it is one: every whole record of a
// regular file ends with the CR LF the program writes at its end (a shorter trailing piece
// is not a record and is not looked at). A file of other bytes would be listed as motors
// with names of noise.
std::string notAMotorFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return reason(errno);
    if (!S_ISREG(st.st_mode)) return {};  // no records to read (a device: none are counted)
    // The division drops a shorter trailing piece. An empty file has no records to check and
    // passes, which lets open accept a file it has just created.
    const off_t records = std::min<off_t>(st.st_size / kRecordSize, kMaxRecords);
    std::vector<uint8_t> chunk(256 * kRecordSize);
    for (off_t first = 0; first < records;) {
        // Reads up to 256 records at a time: 600 records go as 256, 256 and 88.
        const off_t n = std::min<off_t>(records - first, 256);
        const auto bytes = static_cast<size_t>(n) * kRecordSize;
        // Cleared so that a file ending early is reported as EIO and not with an error left from
        // before.
        errno = 0;
        if (!readFully(fd, chunk.data(), bytes, first * static_cast<off_t>(kRecordSize)))
            return reason(errno ? errno : EIO);
        for (off_t i = 0; i < n; ++i) {
            // Points at the last two bytes of record i within the chunk.
            const uint8_t* end = chunk.data() + static_cast<size_t>(i + 1) * kRecordSize - 2;
            if (end[0] != '\r' || end[1] != '\n')
                return "it is not a motor database file: record " + std::to_string(first + i + 1) + " of " +
                       std::to_string(records) + " does not end with the carriage return and line feed " +
                       "that end every motor record";
        }
        first += n;
    }
    return {};
}

} // namespace

MotorFile::~MotorFile() { close(); }

MotorFile::MotorFile(MotorFile&& o) noexcept : fd_(o.fd_), writable_(o.writable_), path_(std::move(o.path_)) {
    // The source gives up the descriptor; otherwise its destructor would close the file under the
    // new owner.
    o.fd_ = -1;
}

MotorFile& MotorFile::operator=(MotorFile&& o) noexcept {
    if (this != &o) {
        // Releases the file held so far, whose descriptor would otherwise leak when overwritten.
        close();
        fd_ = o.fd_;
        writable_ = o.writable_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

bool MotorFile::open(const fs::path& path, std::string& error) {
    // The earlier file is closed first, so after a failed open the object holds no file at all.
    close();
    // Creates a missing file. If writing is not permitted, the second attempt opens an existing
    // file for reading only, and writable_ then makes the write methods refuse. An error text
    // comes from the last attempt.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    if (std::string why = notAMotorFile(fd); !why.empty()) {
        ::close(fd);
        error = why;
        return false;
    }
    fd_ = fd;
    writable_ = writable;
    path_ = path;
    return true;
}

bool MotorFile::openForReading(const fs::path& path, std::string& error) {
    close();
    // Without O_CREAT a missing file is an error here and is not created.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    if (std::string why = notAMotorFile(fd); !why.empty()) {
        ::close(fd);
        error = why;
        return false;
    }
    fd_ = fd;
    writable_ = false;
    path_ = path;
    return true;
}

void MotorFile::close() {
    // May be called repeatedly, since fd_ becomes -1 after the first close. path_ keeps its value.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    writable_ = false;
}

int16_t MotorFile::recordCount() const {
    if (fd_ < 0) return 0;
    struct stat st {};
    // Asks the system each time, so records added by writeRecord are counted at once. The cap
    // keeps the result within int16_t.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    auto n = st.st_size / kRecordSize;
    return static_cast<int16_t>(std::min<decltype(n)>(n, kMaxRecords));
}

bool MotorFile::readRecord(int n, MotorRecord& buffer) const {
    if (fd_ < 0 || n < 1 || n > kMaxRecords) return false;
    // Decodes from a local copy, so buffer stays unchanged when the read fails. Record 3 starts at
    // 2 * kRecordSize.
    MotorRecord::Bytes b{};
    if (!readFully(fd_, b.data(), b.size(), static_cast<off_t>(n - 1) * kRecordSize)) return false;
    buffer = MotorRecord::decode(b.data());
    return true;
}

bool MotorFile::readBytes(int n, MotorRecord::Bytes& bytes) const {
    if (fd_ < 0 || n < 1 || n > kMaxRecords) return false;
    // Reads straight into the caller's array, which may be partly overwritten when this returns
    // false.
    return readFully(fd_, bytes.data(), bytes.size(), static_cast<off_t>(n - 1) * kRecordSize);
}

bool MotorFile::readName(int n, MotorRecord& buffer) const {
    if (fd_ < 0 || n < 1 || n > kMaxRecords) return false;
    // The name is the first field of a record, so its bytes are enough for a search. The other
    // fields of buffer keep what they held, and the name keeps its full width with any padding.
    uint8_t b[kModelNameWidth];
    if (!readFully(fd_, b, sizeof b, static_cast<off_t>(n - 1) * kRecordSize)) return false;
    buffer.ModelName.assign(reinterpret_cast<const char*>(b), sizeof b);
    return true;
}

// Matches model anywhere in the name, with case counting; an empty model matches every record that
// can be read. Afterwards buffer holds the last name read, not the last match, so callers must
// read the record they want.
std::vector<int> FindModelRecords(const MotorFile& file, int count, const std::string& model, MotorRecord& buffer) {
    std::vector<int> matches;
    for (int n = 1; n <= count; ++n) {
        if (!file.readName(n, buffer)) continue;
        if (buffer.ModelName.find(model) != std::string::npos) matches.push_back(n);
    }
    return matches;
}

bool MotorFile::writeRecord(int n, MotorRecord& buffer, std::string& error) {
    // Set before the checks, so the caller's buffer gets the ending even when the write is
    // refused. notAMotorFile requires it in every whole record.
    buffer.RecordEnd = {'\r', '\n'};
    if (fd_ < 0) {
        error = "the file is not open";
        return false;
    }
    if (n < 1 || n > kMaxRecords) {
        error = "record number " + std::to_string(n) + " is outside 1 to 32767";
        return false;
    }
    if (!writable_) {
        error = reason(EACCES);
        return false;
    }
    auto b = buffer.encode();
    // n should be at most one past the last whole record. A higher number leaves zero bytes in
    // between, and those records fail the ending check at the next open.
    off_t at = static_cast<off_t>(n - 1) * kRecordSize;
    // Past the end the file grows; a short trailing piece is overwritten by the record. The
    // record is one write of its own place in the file, so a killed program cannot tear it;
    // it is flushed to the disk before the change counts as made, so a power loss cannot either.
    if (!writeFully(fd_, b.data(), b.size(), at, error)) return false;
    return flushed(fd_, error);
}

bool MotorFile::writeAll(const std::vector<MotorRecord::Bytes>& records, std::string& error) {
    if (fd_ < 0 || !writable_) {
        error = reason(fd_ < 0 ? EBADF : EACCES);
        return false;
    }
    std::vector<uint8_t> all;
    all.reserve(records.size() * kRecordSize);
    for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
    // Overwrites from the start without shortening the file, so records beyond the new ones
    // remain. The bytes go out as given, so each record must already carry its CR LF.
    return writeFully(fd_, all.data(), all.size(), 0, error) && flushed(fd_, error);
}

bool ReplaceFileContent(const fs::path& path, const std::vector<uint8_t>& content,
                        std::string& error) {
    std::error_code ec = files::writeAtomic(
        path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    // error is touched only on failure; the return value tells the outcome.
    if (ec) error = ec.message();
    return !ec;
}

bool ReadFileContent(const fs::path& path, std::vector<uint8_t>& content, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves content alone, while a failed
    // read leaves the bytes read so far.
    content.clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = reason(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.insert(content.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

// ---- folders ----

fs::path InstalledDataDir() {
    // A non-empty variable wins over the place of the program. Otherwise a program in /usr/bin
    // gives /usr/share/tunedeck. If the link cannot be read the path is empty, which FamilyFilesIn
    // treats as no files.
    if (const char* d = std::getenv("TUNEDECK_DATA_DIR"); d && *d) return fs::path(d);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / ".." / "share" / "tunedeck").lexically_normal();
}

fs::path UserDataDir() { return paths::dataDir(); }

fs::path UserMotorFilePath() { return UserDataDir() / "USER.QFM"; }

fs::path BackupPath(const fs::path& editable) {
    std::string name = editable.filename().string();
    // Cuts at the first dot: USER.QFM gives USER.BAK, and A.B.QFM gives A.BAK. A name without a
    // dot is kept whole, so files alike up to the first dot share one backup.
    auto dot = name.find('.');
    return editable.parent_path() / (name.substr(0, dot) + ".BAK");
}

std::vector<fs::path> FamilyFilesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return out;
    // A failed step ends the listing with what was found so far; no exception is thrown for it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (vbrt::UCase(it->path().extension().string()) == ".QFM") out.push_back(it->path());
    }
    // Directory order is unspecified, so the names are sorted, ignoring case as the extension test
    // does.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return vbrt::UCase(a.filename().string()) < vbrt::UCase(b.filename().string());
    });
    return out;
}

std::vector<fs::path> FamilyFiles() {
    std::vector<fs::path> out = FamilyFilesIn(InstalledDataDir());
    std::error_code ec;
    fs::path user = UserDataDir();
    // Prevents listing each file twice when both paths lead to the same folder. If the comparison
    // fails because a folder is missing, the user folder is still tried and a missing one adds
    // nothing. Installed files come first; the joined list is not sorted again.
    if (!fs::equivalent(user, InstalledDataDir(), ec)) {
        auto more = FamilyFilesIn(user);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

} // namespace tunedeck::configurator::motor
