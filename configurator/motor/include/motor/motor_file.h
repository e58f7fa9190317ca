// Motor database files: records by number, the family files the program offers, and the
// user's own file.
#pragma once

#include "motor/motor_record.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tunedeck::configurator::motor {

// One open motor database file. Opening a name that does not exist creates an empty file.
// A file that cannot be opened for writing (a read-only family file) is opened for reading;
// its writes then fail with a reason. A file that is no motor database file (a whole record
// that does not end with CR LF, as every record the program writes does) is not opened, and
// is left as it was.
class MotorFile {
public:
    MotorFile() = default;
    ~MotorFile();
    MotorFile(const MotorFile&) = delete;
    MotorFile& operator=(const MotorFile&) = delete;
    MotorFile(MotorFile&& other) noexcept;
    MotorFile& operator=(MotorFile&& other) noexcept;

    // False with the reason in `error` when the file can neither be opened nor created, or
    // is no motor database file.
    bool open(const std::filesystem::path& path, std::string& error);
    // Read-only: a missing file is not created (false).
    bool openForReading(const std::filesystem::path& path, std::string& error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool writable() const { return writable_; }
    const std::filesystem::path& path() const { return path_; }

    // File length / 256, rounded down, limited to the 16-bit record numbers (0 when closed).
    int16_t recordCount() const;

    // Record n (from 1) into the buffer, the whole of it. A record past the end (or a
    // closed file) leaves the buffer as it was and gives false.
    bool readRecord(int n, MotorRecord& buffer) const;
    // The stored bytes of record n, untouched.
    bool readBytes(int n, MotorRecord::Bytes& bytes) const;
    // Only the 25 bytes of the name into buffer.ModelName.
    bool readName(int n, MotorRecord& buffer) const;
    // Writes the buffer as record n (RecordEnd set to CR LF first); a record past the end
    // extends the file. False with the reason in `error` (read-only file, full disk).
    bool writeRecord(int n, MotorRecord& buffer, std::string& error);
    // Writes records 1..count from consecutive stored bytes.
    bool writeAll(const std::vector<MotorRecord::Bytes>& records, std::string& error);

private:
    int fd_ = -1;
    bool writable_ = false;
    std::filesystem::path path_;
};

// The motor choice's match: the numbers of records 1..count, in file order, whose stored
// 25-character name holds `model` (exact, case-sensitive; the header takes part). Each
// name is read once into `buffer`, which keeps the last one read.
std::vector<int> FindModelRecords(const MotorFile& file, int count, const std::string& model, MotorRecord& buffer);

// Replaces the file at `path` with `content` without ever leaving it half written (a
// temporary file beside it, renamed over it when complete; the old file keeps its mode).
// False with the reason; the old file is then as it was.
bool ReplaceFileContent(const std::filesystem::path& path, const std::vector<uint8_t>& content,
                        std::string& error);
// The whole content of a file.
bool ReadFileContent(const std::filesystem::path& path, std::vector<uint8_t>& content,
                     std::string& error);

// ---- folders and files ----
// The installed data folder: $TUNEDECK_DATA_DIR, else <program folder>/../share/tunedeck.
std::filesystem::path InstalledDataDir();
// The user's data folder (created when missing).
std::filesystem::path UserDataDir();
// USER.QFM and USER.BAK in the user's data folder.
std::filesystem::path UserMotorFilePath();
// The backup name of an editable file: its name up to the first "." followed by ".BAK",
// in the same folder (USER.QFM gives USER.BAK).
std::filesystem::path BackupPath(const std::filesystem::path& editable);

// Every family file: each regular file whose extension is ".QFM" in any case, in the
// installed data folder and then in the user's data folder, each folder's files ordered by
// upper-case name.
std::vector<std::filesystem::path> FamilyFiles();
std::vector<std::filesystem::path> FamilyFilesIn(const std::filesystem::path& folder);

} // namespace tunedeck::configurator::motor
