// The terminal's Qt-free engines: the text display (AppendTerminalText over a text sink),
// the command history, the function-key table rules, the checksum calculator, the listing
// layout, the right-margin answer, the multidrop address of a device-list entry and the file
// words of a controller command line.
//
// Texts are Windows-1252 bytes with a line break as the two characters CR LF, as the
// terminal's box holds them; sizes and positions count those bytes.
#pragma once

#include "platform/clock.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::configurator::terminal {

// ---- text display ---------------------------------------------------------------------

// Display mode of received text (the Data menu). Any other value shows as Decimal.
enum TerminalDataMode : int16_t { kNormal = 0, kAscii = 1, kHex = 2, kDecimal = 3 };

// Where the display writes: the terminal's box (or a test's string).
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual size_t length() const = 0;
    virtual char lastChar() const = 0;             // only called when length() > 0
    virtual void append(const std::string& piece) = 0;
    virtual void removeLast() = 0;
    virtual void dropFront(size_t count) = 0;
    virtual void beep() = 0;
};

// A sink over a plain string, counting beeps.
class StringSink : public TextSink {
public:
    std::string text;
    int beeps = 0;
    size_t length() const override { return text.size(); }
    char lastChar() const override { return text.back(); }
    void append(const std::string& piece) override { text += piece; }
    void removeLast() override { text.pop_back(); }
    void dropFront(size_t count) override { text.erase(0, count); }
    void beep() override { ++beeps; }
};

// The display's state: kept for the whole program run (a line break split over two chunks,
// or over two openings of the terminal, is still one line break).
struct DisplayState {
    int16_t column = 0;   // 1-based column of the next character; 0 before the first break
    bool crFlag = false;  // a CR was seen and nothing that clears it followed yet
};
DisplayState& terminalDisplayState();

// What the display reads of the terminal each time it matters.
struct DisplayOptions {
    int16_t rightMargin = 200;  // gTermRightMargin
    bool showSpace = true;      // "&Show Space" checked
    bool forceCrLf = true;      // "&Force <cr><lf>" checked
};

// The box loses its first 4096 characters when it holds more than this.
constexpr size_t kTerminalSizeCap = 16000;
constexpr size_t kTerminalTrim = 4096;

// Appends one chunk at the end of the box: control characters shown by the data mode, lines
// broken at the right margin, the box kept below its size cap.
void AppendTerminalText(TextSink& box, int16_t dataMode, std::string_view text,
                        const DisplayOptions& options, DisplayState& state = terminalDisplayState());

// ---- command history ------------------------------------------------------------------

// The ring of the last ten command lines with its recall (LASTCMND) and repeat (LASTCMNDCR).
// The actions the screen takes (send, erase) are returned as texts to send.
class CommandHistory {
public:
    static constexpr int kSize = 10;
    explicit CommandHistory(clock::Clock& clock = clock::current()) : clock_(&clock) {}

    // Emptied at every opening; the stamps keep their times.
    void clear();
    // Stores a line unless it equals the newest entry (exact comparison).
    void store(const std::string& line);
    // recallIndex = newest (after Enter and function keys).
    void recallNewest() { recallIndex = newest; }

    std::array<std::string, kSize> entries{};
    int16_t count = 0;
    int16_t newest = -1;
    int16_t recallIndex = 0;
    bool recallAtEnd = false;

    // LASTCMND over the typed line: what to send (backspaces erasing the typed line, then the
    // entry); updates typedLine/lineHasText. nullopt when it did not act (within 0.1 s or empty).
    std::optional<std::string> recall(std::string& typedLine, bool& lineHasText);
    // LASTCMNDCR: the entry at recallIndex + CR; clears the typed line.
    std::optional<std::string> repeat(std::string& typedLine, bool& lineHasText);

private:
    bool due(std::optional<clock::TimePoint>& stamp);
    clock::Clock* clock_;
    std::optional<clock::TimePoint> recallStamp_, repeatStamp_;
};

// As many backspaces as the typed line has characters (the erase of LASTCMND and Esc).
std::string eraseTyped(const std::string& typedLine);

// ---- function keys --------------------------------------------------------------------

// The terminal action a data string names ("LASTCMND", ...), or "" for a data string.
bool IsFunctionKeyCode(const std::string& data);
// The built-in action of key n (1-24) when its data is empty; "" means beep only.
std::string BuiltInKeyDefault(int key);

struct FunctionKeyCopies {
    std::string send;     // "|" -> CR, "^X" -> control character
    std::string history;  // "|" removed, "^" removed, ^M removed whole
    bool hasCr() const { return send.find('\r') != std::string::npos; }
};
FunctionKeyCopies TranslateFunctionKey(const std::string& data);

// Key number (1-24) of F1-F12 (fkey 1-12) with or without Ctrl, and of the buttons (0-9),
// by the selected key set (1 or 2).
int MapFunctionKey(int fkey, bool ctrl, int keySet);
int MapFunctionButton(int button, int keySet);
// The label shown for entry e on button/row `number`: "F<number>" when data or label is empty.
std::string FunctionKeyLabel(const std::string& data, const std::string& label, int number);

// ---- checksum -------------------------------------------------------------------------

struct ChecksummedCommand {
    std::string text;      // S
    std::string total;     // the sum in hex, at least four digits, then "h"
    std::string checksum;  // the last two hex digits (always two)
    std::string command() const { return text + checksum; }
    // The lines the calculator shows, CR LF separated.
    std::string report(const std::string& productName) const;
};
ChecksummedCommand MakeChecksummedCommand(const std::string& text);

// ---- listing --------------------------------------------------------------------------

// A line centred on 80 columns: 40 - length / 2 blanks, halves to even.
std::string CentredLine(const std::string& line);
// "mm-dd-yyyy   hh:mm:ss" of a local time.
std::string ListingDate(const std::tm& when);
// Title line and date line of the listing.
struct TerminalListing {
    std::string title;  // gTermListingTitle + " Terminal Screen Listing", centred
    std::string date;   // centred
    // The saved file, every line closed by CR LF: an empty line, title, date, an empty line,
    // then the box's whole text (closed by CR LF even when it already ends with one).
    std::string fileText(const std::string& boxText) const;
    // The printed lines: the text cut at every CR, the character after each CR skipped.
    static std::vector<std::string> printLines(const std::string& text);
};
TerminalListing MakeTerminalListing(const std::string& listingTitle, const std::tm& when);

// ---- settings answers -----------------------------------------------------------------

// The right margin from the input box's answer (nullopt: Cancel): 2-200 rounded halves to
// even, anything else 80.
int16_t RightMarginAnswer(const std::optional<std::string>& answer);
// "&Right Margin (150)".
std::string RightMarginCaption(int16_t margin);
// "&Font  (Courier - 10 pt)".
std::string FontCaption(const std::string& name, int32_t size);

// ---- device list ----------------------------------------------------------------------

// The multidrop address of a serial axis's list entry ("Axis B ( COM1 : 9600)" -> 11): the
// character after the first blank; "0"-"9" give 0-9, "A"-"V" 10-31. -1 when there is none.
int MultidropAddress(const std::string& entryText);
// The axis name of an entry: the text up to the blank before its first "(".
std::string AxisNameOfEntry(const std::string& entryText);

// ---- file words -----------------------------------------------------------------------

enum class FileWord { None, Send, UpgradeFirmware, Retrieve };
struct TerminalFileCommand {
    FileWord word = FileWord::None;
    std::string name;       // the file name part, trimmed, case kept
    bool dialog = false;    // the word alone: a file dialog chooses the file
};
// A line whose first word is SEND, UPGRADEFIRMWARE or RETRIEVE (any case).
TerminalFileCommand ParseFileCommand(const std::string& line);
// folder + "/" + name (no doubled separator).
std::string LocalFilePath(const std::string& folder, const std::string& name);

} // namespace tunedeck::configurator::terminal
