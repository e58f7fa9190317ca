/*
 * Holds the terminal's working rules: text display, command history, function keys, checksums,
 * listings, captions and the reading of typed file commands. Received text goes through
 * AppendTerminalText, which splits it into printable runs and control codes and passes what is to
 * be shown to Writer for wrapping at the margin. The column and the CR flag live in a DisplayState
 * that outlasts the call, so a line or a CR LF pair may arrive in pieces. The history keeps its
 * own recall position and time stamps, while the key, checksum and caption functions work only
 * from their arguments.
 */
#include "terminal/engines.h"

#include "platform/vbrt.h"

#include <cstdio>

namespace tunedeck::configurator::terminal {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Indexed directly by codes 0 to 32, the same range that the display loop treats as control codes,
// so the order and the count must not change.
const char* const kAsciiNames[33] = {
    "<nul>", "<soh>", "<stx>", "<etx>", "<eot>", "<enq>", "<ack>", "<bel>", "<bs>",  "<ht>", "<lf>",
    "<vt>",  "<ff>",  "<cr>",  "<so>",  "<si>",  "<dle>", "<dc1>", "<dc2>", "<dc3>", "<dc4>", "<nak>",
    "<syn>", "<etb>", "<can>", "<em>",  "<sub>", "<esc>", "<fs>",  "<gs>",  "<rs>",  "<us>",  "<sp>"};

// Two uppercase digits, so 13 gives <0Dh>.
std::string hexLabel(int code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<%02Xh>", code);
    return buf;
}

// Only code 7 has a leading zero; code 8 gives <8>.
std::string decimalLabel(int code) {
    if (code == 7) return "<07>";
    return "<" + std::to_string(code) + ">";
}

// Keeps the column in step with what is written to the box. It holds references only, so it must
// not outlive the call that made it.
class Writer {
public:
    Writer(TextSink& box, const DisplayOptions& o, DisplayState& s) : box_(box), o_(o), s_(s) {}

    // One piece through the margin rule.
    void piece(std::string p) {
        // The column, counted from 1, is where the next character goes. With margin 10 and column
        // 8, a piece of 5 gives take = 10 - 8 + 1 = 3; after the break the other 2 are written and
        // the column is 3. A piece of exactly 3 also breaks at once. The margin must be at least
        // 1, or the loop would not end.
        const int m = o_.rightMargin;
        while (!p.empty()) {
            const long l = static_cast<long>(p.size());
            // Reached when the margin has been lowered below the column where the current line
            // stands.
            if (s_.column > m) {
                box_.append("\r\n");
                s_.column = 1;
            } else if (s_.column + l > m) {
                const long take = m - s_.column + 1;
                box_.append(p.substr(0, static_cast<size_t>(take)));
                box_.append("\r\n");
                s_.column = 1;
                p.erase(0, static_cast<size_t>(take));
            } else {
                box_.append(p);
                s_.column = static_cast<int16_t>(s_.column + l);
                p.clear();
            }
        }
    }

private:
    TextSink& box_;
    const DisplayOptions& o_;
    DisplayState& s_;
};

} // namespace

// Each caller gets the same object, created at the first call, so the column carries on from one
// piece of received text to the next.
DisplayState& terminalDisplayState() {
    static DisplayState state;
    return state;
}

// Printable runs are written whole and each code up to 32 is handled alone: kNormal acts on it,
// the other modes show a label. Bytes above 127 count as printable.
void AppendTerminalText(TextSink& box, int16_t dataMode, std::string_view text,
                        const DisplayOptions& options, DisplayState& state) {
    // Trimmed before the new text is added, so the box can stand above the cap until the next
    // call.
    if (box.length() > kTerminalSizeCap) box.dropFront(kTerminalTrim);
    // An unknown mode is shown as decimal.
    const int mode = (dataMode == kNormal || dataMode == kAscii || dataMode == kHex) ? dataMode : kDecimal;
    Writer w(box, options, state);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t ctl = pos;
        while (ctl < text.size() && static_cast<unsigned char>(text[ctl]) > 32) ++ctl;
        if (ctl == text.size()) {
            state.crFlag = false;
            w.piece(std::string(text.substr(pos)));
            return;
        }
        if (ctl > pos) w.piece(std::string(text.substr(pos, ctl - pos)));
        const int code = static_cast<unsigned char>(text[ctl]);
        pos = ctl + 1;
        if (mode == kNormal) {
            switch (code) {
            // A CR shows nothing by itself. The LF makes the line break, and only when the flag is
            // set, so a lone LF is dropped.
            case 13: state.crFlag = true; break;
            case 10:
                if (state.crFlag) {
                    box.append("\r\n");
                    state.column = 1;
                }
                state.crFlag = false;
                break;
            case 8:
                // A backspace stops at a line break, including one put in by the margin rule, and
                // does nothing in an empty box.
                if (box.length() > 0 && box.lastChar() != kCr && box.lastChar() != kLf) {
                    box.removeLast();
                    state.column = static_cast<int16_t>(state.column - 1);
                }
                break;
            case 7: box.beep(); break;
            case 6: w.piece("<ack>"); break;
            case 21: w.piece("<nak>"); break;
            case 32: w.piece(" "); break;
            default: break;
            }
            continue;
        }
        std::string label;
        // Without showSpace a blank is labelled like the other codes: <sp>, <20h> or <32>.
        if (code == 32 && options.showSpace) label = " ";
        else if (mode == kAscii) label = kAsciiNames[code];
        else if (mode == kHex) label = hexLabel(code);
        else label = decimalLabel(code);
        if (code == 7) box.beep();
        if (code == 10) {
            if (options.forceCrLf && state.crFlag) {
                // Set to 1 beforehand so that the margin rule does not break the line just before
                // the label, and again afterwards because piece has counted the label and the CR
                // LF as columns.
                state.column = 1;
                w.piece(label + "\r\n");
                state.column = 1;
            } else {
                w.piece(label);
            }
            state.crFlag = false;
        } else {
            w.piece(label);
            state.crFlag = (code == 13);
        }
    }
}

// ---- history ----

void CommandHistory::clear() {
    entries = {};
    count = 0;
    // With -1 the first store lands in slot 0.
    newest = -1;
    recallIndex = 0;
    recallAtEnd = false;
}

// A ring of kSize slots: once full, each new command overwrites the oldest. A repeat of the newest
// command is not stored again. recallIndex is not moved here.
void CommandHistory::store(const std::string& line) {
    if (count > 0 && newest >= 0 && entries[static_cast<size_t>(newest)] == line) return;
    newest = static_cast<int16_t>((newest + 1) % kSize);
    entries[static_cast<size_t>(newest)] = line;
    if (count < kSize) ++count;
}

// Refuses while the history is empty or less than 100 ms have passed since the stamp. recall and
// repeat pass separate stamps, so neither holds up the other.
bool CommandHistory::due(std::optional<clock::TimePoint>& stamp) {
    if (count <= 0) return false;
    return !stamp || clock_->now() - *stamp >= clock::milliseconds(100);
}

std::string eraseTyped(const std::string& typedLine) { return std::string(typedLine.size(), '\b'); }

// Returns what is to be sent: a backspace for each typed character, then the recalled command.
// nullopt means not due, while an empty string means that the line already shows the entry. Before
// the round starts again at the newest entry, one call only empties the line.
std::optional<std::string> CommandHistory::recall(std::string& typedLine, bool& lineHasText) {
    if (!due(recallStamp_)) return std::nullopt;
    std::string out;
    auto erase = [&] {
        if (!typedLine.empty()) {
            out += eraseTyped(typedLine);
            typedLine.clear();
            lineHasText = false;
        }
    };
    if (recallAtEnd) {
        recallAtEnd = false;
        erase();
        return out;
    }
    const std::string& entry = entries[static_cast<size_t>(recallIndex)];
    if (entry != typedLine) {
        erase();
        out += entry;
        typedLine = entry;
        lineHasText = true;
    }
    --recallIndex;
    // Until the ring is full the slots above newest are unused, so the step below 0 goes to
    // newest; a full ring goes on at slot 9. With three commands stored and recallIndex at 2, the
    // calls give slots 2, 1, 0, then an empty line, then 2 again.
    if (recallIndex < 0) recallIndex = count == kSize ? int16_t(9) : newest;
    if (recallIndex == newest) recallAtEnd = true;
    recallStamp_ = clock_->now();
    return out;
}

// recallIndex stays where it is, so the next call sends the same command again. The typed line is
// cleared because the CR ends it.
std::optional<std::string> CommandHistory::repeat(std::string& typedLine, bool& lineHasText) {
    if (!due(repeatStamp_)) return std::nullopt;
    std::string out = entries[static_cast<size_t>(recallIndex)] + "\r";
    typedLine.clear();
    lineHasText = false;
    repeatStamp_ = clock_->now();
    return out;
}

// ---- function keys ----

bool IsFunctionKeyCode(const std::string& d) {
    return d == "LASTCMND" || d == "LASTCMNDCR" || d == "FINDNEW" || d == "FINDAGAIN" ||
           d == "SHOWNORMAL" || d == "SHOWASCII" || d == "SHOWHEX" || d == "SHOWDECIMAL" ||
           d == "SHOWSPACE" || d == "SHOWCRLF";
}

// Keys 13 to 24 are the second set of twelve, so 3 and 15 are both F3 and share a default.
std::string BuiltInKeyDefault(int key) {
    switch (key) {
    case 3: case 11: case 15: case 23: return "LASTCMND";
    case 4: case 16: return "FINDAGAIN";
    case 12: case 24: return "LASTCMNDCR";
    default: return "";
    }
}

// Makes two copies of the key's data, one to send and one for the history. AB^G| sends A, B, code
// 7 and CR, while the history gets ABG: it has no CR and keeps the letter in place of the control
// code.
FunctionKeyCopies TranslateFunctionKey(const std::string& data) {
    FunctionKeyCopies c;
    std::string send, history;
    for (char ch : data) {
        if (ch == '|') send += kCr;
        else send += ch, history += ch;
    }
    // "^" sequences: the send copy is scanned from its start; an invalid one ends the scan.
    std::string s2;
    size_t i = 0;
    for (; i < send.size(); ++i) {
        if (send[i] != '^') {
            s2 += send[i];
            continue;
        }
        if (i + 1 >= send.size()) break;
        const int up = static_cast<unsigned char>(vbrt::UCase(std::string(1, send[i + 1]))[0]);
        // Only @ to _, 64 to 95, stand for a control code: ^M gives 77 - 64 = 13, and ^m the same
        // through UCase.
        if (up < 64 || up > 95) break;
        s2 += static_cast<char>(up - 64);
        ++i;
    }
    // After an invalid sequence i still stands at its ^, so the rest goes out unchanged; after a
    // full scan this adds nothing.
    s2 += send.substr(i);
    // The history copy follows the same scan (it only lacks the "|"s).
    std::string h2;
    size_t j = 0;
    for (; j < history.size(); ++j) {
        if (history[j] != '^') {
            h2 += history[j];
            continue;
        }
        if (j + 1 >= history.size()) break;
        const char next = history[j + 1];
        const int up = static_cast<unsigned char>(vbrt::UCase(std::string(1, next))[0]);
        if (up < 64 || up > 95) break;
        // ^M is a CR, so like | it leaves no trace in the history.
        if (up != 'M') h2 += next;
        ++j;
    }
    h2 += history.substr(j);
    c.send = s2;
    c.history = h2;
    return c;
}

// Ctrl reaches the set that is not selected: in set 1, F5 is key 5 and Ctrl+F5 is key 17; in the
// other set it is the reverse.
int MapFunctionKey(int fkey, bool ctrl, int keySet) {
    const bool first = (keySet == 1) != ctrl;
    return first ? fkey : fkey + 12;
}

// Buttons count from 0, so the first one is key 1 or key 13.
int MapFunctionButton(int button, int keySet) { return keySet == 1 ? button + 1 : button + 13; }

std::string FunctionKeyLabel(const std::string& data, const std::string& label, int number) {
    if (data.empty() || label.empty()) return "F" + std::to_string(number);
    return label;
}

// ---- checksum ----

ChecksummedCommand MakeChecksummedCommand(const std::string& text) {
    ChecksummedCommand c;
    c.text = text;
    unsigned long sum = 0;
    // AB adds 65 + 66 = 131, which gives the total 0083h and the checksum 83. The unsigned type
    // keeps bytes above 127 from being subtracted where char is signed.
    for (unsigned char ch : text) sum += ch;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lX", sum);
    c.total = std::string(buf) + "h";
    std::snprintf(buf, sizeof buf, "%02lX", sum & 0xFF);
    c.checksum = buf;
    return c;
}

std::string ChecksummedCommand::report(const std::string& productName) const {
    const std::string crlf = "\r\n";
    return crlf + crlf + "The String is:              " + text + crlf +
           "The Total Checksum is:      " + total + crlf + "The " + productName +
           " Checksum is:  " + checksum + crlf + "Enter this string:          " + command() + crlf + crlf;
}

// ---- listing ----

std::string CentredLine(const std::string& line) {
    // Centres on 80 columns: 30 characters get 40 - 15 = 25 blanks, and 31 get 24.5, rounded to
    // the even 24. A line of 80 or more gets none.
    const double blanks = vbrt::RoundHalfEven(40.0 - static_cast<double>(line.size()) / 2.0);
    return std::string(blanks > 0 ? static_cast<size_t>(blanks) : 0, ' ') + line;
}

std::string ListingDate(const std::tm& when) {
    char buf[32];
    // std::tm counts months from 0 and years from 1900.
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d   %02d:%02d:%02d", when.tm_mon + 1, when.tm_mday,
                  when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    return buf;
}

TerminalListing MakeTerminalListing(const std::string& listingTitle, const std::tm& when) {
    TerminalListing l;
    l.title = CentredLine(listingTitle + " Terminal Screen Listing");
    l.date = CentredLine(ListingDate(when));
    return l;
}

std::string TerminalListing::fileText(const std::string& boxText) const {
    // Five lines, each closed by CR LF, the box's text counting as one line however many it holds.
    const std::string crlf = "\r\n";
    return crlf + title + crlf + date + crlf + crlf + boxText + crlf;
}

// Splits at each CR and skips the character after it, taken to be the LF. Empty lines are kept,
// but a CR LF at the very end adds no further line.
std::vector<std::string> TerminalListing::printLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t cr = text.find(kCr, start);
        if (cr == std::string::npos) break;
        lines.push_back(text.substr(start, cr - start));
        start = cr + 2;
        // A CR as the last character puts start one past the end, where substr would throw.
        if (start > text.size()) start = text.size();
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// ---- settings ----

int16_t RightMarginAnswer(const std::optional<std::string>& answer) {
    if (!answer) return 80;
    // Val gives 0 for text that is no number, which falls outside 2 to 200 and so gives 80. Halves
    // go to the even number: 2.5 becomes 2.
    const double v = vbrt::Val(*answer);
    if (v >= 2 && v <= 200) return static_cast<int16_t>(vbrt::RoundHalfEven(v));
    return 80;
}

std::string RightMarginCaption(int16_t margin) { return "&Right Margin (" + std::to_string(margin) + ")"; }

std::string FontCaption(const std::string& name, int32_t size) {
    // A size that is not negative gets an extra blank where the minus sign would stand.
    return "&Font  (" + name + " - " + (size >= 0 ? " " : "") + std::to_string(size) + " pt)";
}

// ---- device list ----

int MultidropAddress(const std::string& entryText) {
    const size_t blank = entryText.find(' ');
    if (blank == std::string::npos || blank + 1 >= entryText.size()) return -1;
    // The character after the first blank is a digit or an uppercase letter: 7 is 55 - 58 = -3,
    // plus 10 is 7; A is 65 - 58 = 7, plus 3 is 10.
    const int code = static_cast<unsigned char>(entryText[blank + 1]) - 58;
    return code < 0 ? code + 10 : code + 3;
}

// Cuts the entry at its first parenthesis and drops the blanks before it; an entry without one is
// the name as it stands.
std::string AxisNameOfEntry(const std::string& entryText) {
    const size_t paren = entryText.find('(');
    if (paren == std::string::npos) return entryText;
    return vbrt::RTrim(entryText.substr(0, paren));
}

// ---- file words ----

TerminalFileCommand ParseFileCommand(const std::string& line) {
    // The first word is compared in upper case, while the name keeps its case and inner blanks:
    // "send My File.txt" is Send with the name My File.txt.
    TerminalFileCommand c;
    const std::string trimmed = vbrt::LTrim(line);
    const size_t end = trimmed.find(' ');
    const std::string first = vbrt::UCase(trimmed.substr(0, end));
    if (first == "SEND") c.word = FileWord::Send;
    else if (first == "UPGRADEFIRMWARE") c.word = FileWord::UpgradeFirmware;
    else if (first == "RETRIEVE") c.word = FileWord::Retrieve;
    else return c;
    c.name = end == std::string::npos ? std::string() : vbrt::Trim(trimmed.substr(end + 1));
    // Send and UpgradeFirmware without a name ask for a dialog; Retrieve without one leaves the
    // name empty and the flag unset.
    c.dialog = c.name.empty() && c.word != FileWord::Retrieve;
    return c;
}

std::string LocalFilePath(const std::string& folder, const std::string& name) {
    // /data and /data/ give the same path.
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace tunedeck::configurator::terminal
