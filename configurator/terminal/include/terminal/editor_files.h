// The parameter editor's Qt-free parts: the drive variable file (*.VLV) and its comment
// blocks, the capture texts, the file-name rules, the transmit line splitter and script
// directives, and the PDA export (*.CDI). Texts are std::string holding Windows-1252 bytes.
#pragma once

#include "platform/atomic_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tunedeck::terminal {

// The editor box holds at most this many characters; longer files are refused on load.
inline constexpr std::size_t kEditorLimit = 32000;

// The moment written into a comment block.
struct Stamp {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    static Stamp now();  // local wall time
};
// "mm-dd-yyyy  hh:mm:ss"
std::string formatStamp(const Stamp& s);

// What every comment block is built from.
struct HeaderInfo {
    std::string productName;  // gProductName as it stands
    std::string versionText;  // gVersionText
    Stamp stamp;
};

// Comment lines of a receive from a serial drive; a failed VER read is nullopt and its line
// is left out.
std::string serialReceiveHeader(const HeaderInfo& info, const std::optional<std::string>& ver2,
                                const std::optional<std::string>& ver1);
// Comment lines of a receive from a controller axis: one line per LF-terminated line of the
// "?ver" reply (text after the last LF dropped), nullopt when it could not be read.
std::string controllerReceiveHeader(const HeaderInfo& info,
                                    const std::optional<std::string>& verReply);

// The four captures of the editor.
enum class Capture { List, MList, Get, Eds };
struct CaptureSpec {
    const char* command;
    bool withHeader;
};
CaptureSpec captureSpec(Capture c);
std::string captureTitle(Capture c, std::string_view productName);
// The comment block of a capture ("; " + title, firmware, program version, date, "; ").
std::string captureHeader(const HeaderInfo& info, std::string_view title,
                          const std::optional<std::string>& ver2);
// A GET reply that says there is no recording.
bool captureHasNoRecording(std::string_view text);
inline constexpr const char* kNoRecordingMessage =
    "Error:  no recorded data is available for downloading from the drive.\r\rTo record data, go "
    "to the PC Scope Screen.";

// A received or captured text cut to the editor limit; `cut` says the caller must tell.
struct Limited {
    std::string text;
    bool cut = false;
};
Limited limitToEditor(std::string text);

// ---------------------------------------------------------------------------------------
// Files

// The name remembered after a save: the path without the extension of its file name (dots in
// folder names stay).
std::string rememberedName(std::string_view path);
// The PDA export target proposed for a source: its file name's extension replaced by ".CDI"
// (appended when there is none).
std::string cdiTargetName(std::string_view path);

// The bytes a save writes: the text, then CR LF unless it already ends with CR LF, so saving
// a loaded file again gives the same bytes.
std::string variableFileBytes(std::string_view text);

enum class LoadOutcome { Loaded, OpenFailed, TooLarge, NotText };
struct LoadResult {
    LoadOutcome outcome = LoadOutcome::OpenFailed;
    std::string text;       // the file's bytes when Loaded
    std::error_code error;  // when OpenFailed
};
// Reads a variable file for the editor; a file over `limit` (the editor's) is refused unread,
// and a file holding bytes no text holds (NUL and the control characters other than tab, line
// and page ends, escape and the end-of-file mark) is refused as NotText: it is no variable
// file, and shown in the editor or run as a script it could only be sent to a drive as
// garbage. A script's nested file is not shown in the editor and has no size limit.
inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);
LoadResult loadVariableFile(const std::filesystem::path& file, std::size_t limit = kEditorLimit);
// True when `bytes` holds only what a text file holds (see loadVariableFile).
bool isText(std::string_view bytes);
// The box text for a file refused as NotText.
std::string notTextMessage(std::string_view path);
// Writes a file whole through a temporary file and a rename; the old file stays on failure.
std::error_code writeWhole(const std::filesystem::path& file, std::string_view bytes);
// The same, naming the failed step (creating the file, or writing it).
std::error_code writeWhole(const std::filesystem::path& file, std::string_view bytes, files::WriteStep& failed);
// The system's text for a failure.
std::string errorText(const std::error_code& e);

// ---------------------------------------------------------------------------------------
// Transmit

// Removes a leading "#MACRO" (any case) from a text of more than 5 characters; true when the
// text was a macro.
bool takeMacro(std::string& text);

// Walks a text line by line: a line ends at LF (the CR before it stays with the line); the
// rest after the last LF is the last line when it is not empty. Positions are 1-based like
// the progress display uses them, and not limited to 16 bits.
class LineScanner {
public:
    explicit LineScanner(std::string_view text) : text_(text) {}
    // The next line, or nullopt when the text has ended.
    std::optional<std::string> next();
    // The position of the LF that ended the last line taken (0 for a last line without LF).
    std::int64_t lineEnd() const { return lineEnd_; }
    // The text after the last line taken.
    std::string rest() const;
    // How many characters of the text the lines taken so far covered (0-based start of the
    // next line; the text's length once it has ended).
    std::size_t position() const { return std::min(pos_, text_.size()); }

private:
    std::string text_;
    std::size_t pos_ = 0;  // 0-based start of the next line
    std::int64_t lineEnd_ = 0;
    bool ended_ = false;
};

// The command part of a line: before the first ";" without trailing blanks (empty when only
// blanks stand before it); the whole line, CR included, when it has no ";".
std::string commandPart(std::string_view line);

enum class Directive {
    Delay, Pause, Print, MemRead, Reset, Save, Send, Capture,  // "#" words
    MotorKti, MPhase, Plain,                                   // lines sent to the drive
    ReadVariable                                               // "#name"
};
struct ScriptStep {
    Directive kind = Directive::Plain;
    bool hasBlank = false;  // the command part has a blank (the argument exists)
    std::string argument;   // text after the first blank, without a final CR
    std::string command;    // what goes to the drive: the command part without "#" for
                            // MemRead, Capture (upper-cased) and ReadVariable (upper-cased);
                            // the value for MPhase; the command part otherwise
};
// Classifies a non-empty command part by the directive rules in their order.
ScriptStep classify(std::string_view commandPart);

// The number "&" + reply reads as: "H" hex, "O" or a bare octal digit octal, the leading valid
// digits counting; 0 for anything else.
double ampersandLiteral(std::string_view reply);
// The line written for a memory read.
std::string memoryLine(std::string_view reply);

// The "#PAUSE" box text.
std::string pauseText(const ScriptStep& step);

// ---------------------------------------------------------------------------------------
// Printing

// The printed document of an editor text: three empty lines, each line (split at CR, the LF
// after it skipped) as five blanks and the line, a last line without CR too, one empty line.
std::vector<std::string> editorPrintLines(std::string_view text);

// ---------------------------------------------------------------------------------------
// PDA export

// The CDI file for a variable file's bytes.
std::string cdiExport(std::string_view source);

}  // namespace tunedeck::terminal
