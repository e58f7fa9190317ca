// Files replaced whole: the new content goes to a temporary file beside the target, is
// flushed to the disk, and is then renamed over the target in one step. A writer killed at
// any moment leaves either the old file or the new one, never a torn or empty one; a
// temporary file it leaves behind is removed by the next writer of that file.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tunedeck::files {

// Replaces `file` with `bytes`. A symbolic link is followed (the link stays), an existing
// file keeps its permission bits, a new one gets 0666 less the umask. On failure the old
// file is untouched and no temporary file remains.
std::error_code writeAtomic(const std::filesystem::path& file, std::string_view bytes);

// The step of a replacement that failed: creating the new file beside the target (Open), or
// writing it, flushing it and putting it in place (Write).
enum class WriteStep { Open, Write };
// As writeAtomic; on failure `failed` names the step (a box names it with the reason).
std::error_code writeAtomic(const std::filesystem::path& file, std::string_view bytes, WriteStep& failed);
// The step as the program's boxes name it: "Error Opening the file: ", "Error writing the file: ".
inline const char* failedStepText(WriteStep s) {
    return s == WriteStep::Open ? "Error Opening the file: " : "Error writing the file: ";
}

// A file written in pieces and put in place only by commit(). Destroyed (or discarded)
// before commit(), it leaves the target as it was.
class AtomicWriter {
public:
    AtomicWriter() = default;
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Creates the temporary file for `file` (same rules as writeAtomic).
    std::error_code open(const std::filesystem::path& file);
    std::error_code write(std::string_view bytes);
    // Flushes the temporary file and renames it over the target.
    std::error_code commit();
    // Removes the temporary file; the target stays as it was.
    void discard();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;
};

// Removes the temporary files beside `file` whose writer no longer runs.
void removeStaleTemporaries(const std::filesystem::path& file);

} // namespace tunedeck::files
