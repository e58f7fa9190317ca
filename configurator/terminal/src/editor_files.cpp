/*
 * Text and file work for an editor of drive variable files, free of any screen: it builds the
 * commented headers of received files, loads and saves them, reads scripts, and prepares exports
 * and print lines. For a script, takeMacro removes a leading mark, LineScanner hands out lines,
 * commandPart cuts off the comment and classify turns the remainder into a directive with its
 * command and argument. Failures come back as error codes or outcomes, not as messages. Apart from
 * the scanner's position no state is kept between calls.
 */
#include "terminal/editor_files.h"

#include <platform/profile.h>
#include <platform/vbrt.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace tunedeck::terminal {

namespace vb = tunedeck::vbrt;

namespace {
constexpr std::string_view kCrLf = "\r\n";

// substr stops at the end of a shorter text, so "GE" compared with "GET" is simply false and no
// length test is needed.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lines are split at LF, so one from a CR LF file still ends in CR; just one is removed.
std::string withoutFinalCr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return std::string(s);
}

// Ends each header with three comment lines: program version, time stamp and an empty comment. The
// leading semicolon is what commandPart later cuts at, so a header read back as a script sends
// nothing.
std::string versionLines(const HeaderInfo& info) {
    return "; TUNEDECK version " + info.versionText + std::string(kCrLf) + "; " +
           formatStamp(info.stamp) + std::string(kCrLf) + "; " + std::string(kCrLf);
}
}  // namespace

Stamp Stamp::now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The C library counts years from 1900 and months from 0; Stamp holds them as people write
    // them.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Month first, with a four-digit year and two blanks before the time. An ordinary stamp takes 20
// characters, well inside the buffer.
std::string formatStamp(const Stamp& s) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d  %02d:%02d:%02d", s.month, s.day, s.year,
                  s.hour, s.minute, s.second);
    return buf;
}

// A reply that is absent leaves its line out, while one that is present but empty still gives a
// line with nothing after the label.
std::string serialReceiveHeader(const HeaderInfo& info, const std::optional<std::string>& ver2,
                                const std::optional<std::string>& ver1) {
    std::string t = "; ALL " + info.productName + " VARIABLES AND THEIR SETTINGS\r\n";
    if (ver2) t += "; " + info.productName + " firmware version " + *ver2 + "\r\n";
    if (ver1) t += "; FEEDBACK TYPE: " + *ver1 + "\r\n";
    return t + versionLines(info);
}

std::string controllerReceiveHeader(const HeaderInfo& info,
                                    const std::optional<std::string>& verReply) {
    std::string t = "; ALL " + info.productName + " VARIABLES AND THEIR SETTINGS\r\n";
    if (verReply) {
        // A view that is shortened from the front as lines are taken. It points into verReply,
        // which outlives the loop. A reply of "A 1\r\nB 2\r\n" gives the two lines "; A 1" and ";
        // B 2".
        std::string_view r = *verReply;
        for (std::size_t lf = r.find('\n'); lf != std::string_view::npos; lf = r.find('\n')) {
            // A controller that ends its lines with CR LF must not leave a CR inside the line.
            t += "; " + vb::Trim(withoutFinalCr(r.substr(0, lf))) + "\r\n";
            r.remove_prefix(lf + 1);
        }
    }
    return t + versionLines(info);
}

CaptureSpec captureSpec(Capture c) {
    switch (c) {
    case Capture::List: return {"LIST", true};
    case Capture::MList: return {"MLIST", true};
    case Capture::Get: return {"GET", true};
    case Capture::Eds: return {"EDS", false};
    }
    return {"", false};
}

std::string captureTitle(Capture c, std::string_view productName) {
    const std::string up = vb::UCase(productName);
    switch (c) {
    case Capture::List: return "LIST OF ALL " + up + " COMMANDS AND VARIABLES";
    case Capture::MList: return "LIST OF ALL " + up + " MOTOR VARIABLES AND THEIR VALUES";
    case Capture::Get: return up + " PC SCOPE FUNCTION (RECORDED DATA)";
    case Capture::Eds: return "";
    }
    return "";
}

std::string captureHeader(const HeaderInfo& info, std::string_view title,
                          const std::optional<std::string>& ver2) {
    std::string t = "; " + std::string(title) + "\r\n";
    if (ver2) t += "; " + info.productName + " firmware version " + *ver2 + "\r\n";
    return t + versionLines(info);
}

bool captureHasNoRecording(std::string_view text) {
    return text.find("ERR 44") != std::string_view::npos;
}

Limited limitToEditor(std::string text) {
    Limited l;
    // Judged before the text is shortened, since afterwards the two sizes would agree. A text of
    // exactly kEditorLimit bytes is not cut.
    l.cut = text.size() > kEditorLimit;
    if (l.cut) text.resize(kEditorLimit);
    l.text = std::move(text);
    return l;
}

// ---------------------------------------------------------------------------------------

namespace {
// Index of the file name within a path (after the last separator).
std::size_t fileNameStart(std::string_view path) {
    // Both slashes count as separators, so paths written in the Windows manner are split as well.
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? 0 : sep + 1;
}
// Position of the file name's extension dot, npos when it has none (".profile" has none).
std::size_t extensionDot(std::string_view path) {
    const std::size_t start = fileNameStart(path);
    const std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a directory: in "a.b/file" the dot is at 1 and the
    // name starts at 4, so the file has no extension. A dot right at the start is part of the
    // name.
    if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
    return dot;
}
}  // namespace

// Drops the last extension and keeps the directory: "dir/x.tar.gz" becomes "dir/x.tar". A name
// without an extension comes back whole.
std::string rememberedName(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string cdiTargetName(std::string_view path) { return rememberedName(path) + ".CDI"; }

std::string variableFileBytes(std::string_view text) {
    std::string bytes(text);
    // The last line of a saved file is closed with CR LF if it isn't already; an empty text
    // becomes a single CR LF.
    if (!bytes.ends_with(kCrLf)) bytes += kCrLf;
    return bytes;
}

// Reads the whole file or gives none of it: r.text is filled at the very end, after the size, read
// and content checks. An open or read failure sets r.error, while a file that is too large or not
// text is told by the outcome.
LoadResult loadVariableFile(const std::filesystem::path& file, std::size_t limit) {
    LoadResult r;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A stream need not set errno when it fails to open, so ENOENT stands in for 0; otherwise
        // the result would carry an error code meaning success.
        r.error = std::error_code(errno ? errno : ENOENT, std::generic_category());
        return r;
    }
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // recognised here and gets its own error.
    if (std::filesystem::is_directory(file, ec)) {
        r.error = std::make_error_code(std::errc::is_a_directory);
        return r;
    }
    std::string bytes;
    char buf[8192];
    // The last block is usually short, which makes read() fail although bytes arrived; gcount()
    // keeps them. A file of 10000 bytes comes as 8192 and then 1808, and the next pass ends the
    // loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested per block, so a huge file is given up early, with at most one block more than the
        // limit in memory. A file of exactly the limit passes.
        if (bytes.size() > limit) {
            r.outcome = LoadOutcome::TooLarge;
            return r;
        }
    }
    // The loop also ends at a normal end of file; bad() singles out a real read error, which would
    // otherwise pass for a shorter file.
    if (in.bad()) {
        r.error = std::make_error_code(std::errc::io_error);
        return r;
    }
    if (!isText(bytes)) {
        r.outcome = LoadOutcome::NotText;
        return r;
    }
    r.outcome = LoadOutcome::Loaded;
    r.text = std::move(bytes);
    return r;
}

bool isText(std::string_view bytes) {
    for (const char ch : bytes) {
        // Where char is signed, the accented letters from 0x80 up would be negative and fall below
        // 0x20; as unsigned values they pass as text.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20) continue;
        // Tab, LF, VT, FF, CR, the end-of-file mark (Ctrl-Z) and escape occur in text files.
        if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1A || c == 0x1B) continue;
        return false;
    }
    return true;
}

std::string notTextMessage(std::string_view path) {
    return "The file " + std::string(path) +
           " is not a drive variable file: it holds characters that are not text.\r\r"
           "The load operation will now be terminated without\roverwriting the editor space.";
}

std::error_code writeWhole(const std::filesystem::path& file, std::string_view bytes) {
    return profile::writeFileAtomic(file, bytes).error;
}

std::error_code writeWhole(const std::filesystem::path& file, std::string_view bytes, files::WriteStep& failed) {
    // Unlike the overload above, this one also tells the caller through failed at which step the
    // write stopped.
    return files::writeAtomic(file, bytes, failed);
}

std::string errorText(const std::error_code& e) { return e.message(); }

// ---------------------------------------------------------------------------------------

bool takeMacro(std::string& text) {
    // Upper or lower case is accepted. Only the six characters go, so "#macro\r\nVER" leaves
    // "\r\nVER" and the scanner's first line is then a lone CR.
    if (text.size() > 5 && vb::UCase(text.substr(0, 6)) == "#MACRO") {
        text.erase(0, 6);
        return true;
    }
    return false;
}

// Returns lines without their LF but with a CR if there is one. Blank lines come back as empty
// strings, so the end shows in the missing optional, not in an empty line. For "A\r\nB" the first
// call gives "A\r" with lineEnd_ 3 and the second gives "B" with lineEnd_ 0, the sign that no line
// end followed.
std::optional<std::string> LineScanner::next() {
    if (ended_) return std::nullopt;
    const std::size_t lf = text_.find('\n', pos_);
    if (lf == std::string::npos) {
        ended_ = true;
        std::string last = text_.substr(std::min(pos_, text_.size()));
        pos_ = text_.size();
        // Text that ends in LF has nothing after it, so no extra empty line is reported.
        if (last.empty()) return std::nullopt;
        lineEnd_ = 0;
        return last;
    }
    std::string line = text_.substr(pos_, lf - pos_);
    pos_ = lf + 1;
    lineEnd_ = static_cast<std::int64_t>(lf) + 1;
    return line;
}

std::string LineScanner::rest() const { return text_.substr(std::min(pos_, text_.size())); }

std::string commandPart(std::string_view line) {
    const std::size_t semi = line.find(';');
    if (semi == std::string_view::npos) return std::string(line);
    // Blanks between the command and its comment go too: "VER  ; version" gives "VER", and a line
    // that is all comment gives an empty string. A line without a semicolon is returned as it
    // stands, with any CR.
    return vb::RTrim(line.substr(0, semi));
}

// Matching is done on the upper-case copy u, while the argument and the default command come from
// part and keep the case they were typed in. The tests run in order and the first match wins, so
// the fixed directives are settled before the search for capture words.
ScriptStep classify(std::string_view part) {
    ScriptStep s;
    const std::string u = vb::UCase(part);
    const std::size_t blank = part.find(' ');
    s.hasBlank = blank != std::string_view::npos;
    if (s.hasBlank) s.argument = withoutFinalCr(part.substr(blank + 1));
    s.command = std::string(part);

    auto begins = [&](std::string_view w) { return startsWith(u, w); };
    if (begins("#DELAY")) s.kind = Directive::Delay;
    else if (begins("#PAUSE")) s.kind = Directive::Pause;
    else if (begins("#PRINT")) s.kind = Directive::Print;
    else if (begins("#MEMW") || begins("#MEMB") || begins("#DMEMW")) s.kind = Directive::MemRead;
    else if (begins("#RESET")) s.kind = Directive::Reset;
    else if (begins("#SAVE")) s.kind = Directive::Save;
    else if (begins("#SEND")) s.kind = Directive::Send;
    else if (begins("#DMEMB")) s.kind = Directive::MemRead;
    else if (begins("#") && (u.find("#GET") != std::string::npos ||
                             u.find("#LIST") != std::string::npos ||
                             u.find("#MLIST") != std::string::npos ||
                             u.find("#DUMP") != std::string::npos ||
                             u.find("#FLTHIST") != std::string::npos)) {
        // Only a directive line captures: a drive command that merely holds one of these
        // words is sent as it stands.
        s.kind = Directive::Capture;
        // Captures lose the "#" and are in upper case: "#list" becomes "LIST".
        s.command = u.substr(1);
    } else if (!begins("#")) {
        if (begins("MKTI=")) {
            s.kind = Directive::MotorKti;
        } else if (begins("MPHASE")) {
            s.kind = Directive::MPhase;
            const std::size_t eq = u.find('=');
            const std::size_t bl = u.find(' ');
            // The value after "=" is taken first, then the one after a blank, and failing both the
            // whole line: "MPHASE=120" and "MPHASE 120" both give "120". The view points into u,
            // which lives to the end of the function.
            std::string_view v = u;
            if (eq != std::string::npos) v = std::string_view(u).substr(eq + 1);
            else if (bl != std::string::npos) v = std::string_view(u).substr(bl + 1);
            s.command = withoutFinalCr(v);
        } else {
            s.kind = Directive::Plain;
        }
    } else {
        s.kind = Directive::ReadVariable;
        // A "#" word that matched nothing above names a variable to read: "#vbus" gives "VBUS".
        s.command = u.substr(1);
    }
    if (s.kind == Directive::MemRead) s.command = std::string(part.substr(1));
    return s;
}

// Puts the "&" of a Basic number literal before the reply, so H means hexadecimal and O or a
// leading octal digit means octal: "H1F" gives 31 and "17" gives 15. An empty reply, or one that
// starts with anything else, gives 0.
double ampersandLiteral(std::string_view reply) {
    if (!reply.empty() && reply.front() >= '0' && reply.front() <= '7')
        return vb::Val("&O" + std::string(reply));
    if (!reply.empty() && (reply.front() == 'H' || reply.front() == 'h' ||
                           reply.front() == 'O' || reply.front() == 'o'))
        return vb::Val("&" + std::string(reply));
    return 0;
}

std::string memoryLine(std::string_view reply) { return vb::CStr(ampersandLiteral(reply)); }

std::string pauseText(const ScriptStep& step) {
    // hasBlank decides, not the argument's length; the user's text stands above the fixed line
    // with an empty line between.
    if (step.hasBlank) return step.argument + "\r\n\r\nClick OK to continue.";
    return "Click OK to continue.";
}

// ---------------------------------------------------------------------------------------

namespace {
// The items of a variable file as the export reads them: each ends at a comma or a line end;
// leading blanks skipped; a quoted item runs to the closing quote (the rest up to the next
// comma or line end is dropped); trailing blanks of an unquoted item dropped.
template <class F>
void forEachItem(std::string_view src, F&& take) {
    std::size_t i = 0;
    const std::size_t n = src.size();
    auto atLineEnd = [&](std::size_t k) { return k < n && (src[k] == '\r' || src[k] == '\n'); };
    auto skipLineEnd = [&](std::size_t& k) {
        // CR LF is taken as one line end, and so is a CR or an LF alone. Otherwise the LF would
        // show up as an empty item of its own.
        if (k < n && src[k] == '\r') ++k;
        if (k < n && src[k] == '\n') ++k;
    };
    while (i < n) {
        while (i < n && src[i] == ' ') ++i;
        std::string item;
        if (i < n && src[i] == '"') {
            const std::size_t close = src.find('"', i + 1);
            // Without a closing quote the item runs to the end of the source. Inside quotes,
            // commas and line ends are ordinary characters.
            const std::size_t end = close == std::string_view::npos ? n : close;
            item = std::string(src.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? n : close + 1;
            while (i < n && src[i] != ',' && !atLineEnd(i)) ++i;
        } else {
            const std::size_t start = i;
            while (i < n && src[i] != ',' && !atLineEnd(i)) ++i;
            item = vb::RTrim(src.substr(start, i - start));
        }
        // One separator is consumed per item, so "A,,B" gives three items with an empty one in the
        // middle, while a comma at the very end adds none.
        if (i < n && src[i] == ',') ++i;
        else skipLineEnd(i);
        take(item);
    }
}
}  // namespace

std::string cdiExport(std::string_view source) {
    // The record count stands in the header, ahead of the records, so the items are gone through
    // twice. Both passes must skip the same items, those holding a semicolon, or the count would
    // not match the records.
    long count = 0;
    forEachItem(source, [&](const std::string& item) {
        if (item.find(';') == std::string::npos) ++count;
    });
    // One more for the closing END record. From "A=1,B=2" come a count of 3, records 1 and 2, and
    // END as record 3.
    const long n = count + 1;
    std::string out =
        "#CDBID:CASL\r\n#MAJREV:2\r\n#MINREV:0\r\n#FLDCNT:2\r\n#RECCNT:" + std::to_string(n) +
        "\r\n#SYNCMODE:PC_TO_PDA\r\n#FLDNUM:1 TYPE:N SIZE:0\r\n#FLDNUM:2 TYPE:S SIZE:0\r\n";
    long k = 0;
    forEachItem(source, [&](const std::string& item) {
        if (item.find(';') != std::string::npos) return;
        out += "0x00000000,0x0000," + std::to_string(++k) + "," + item + "\r\n";
    });
    out += "0x00000000,0x0000," + std::to_string(n) + ",END\r\n";
    return out;
}

// ---------------------------------------------------------------------------------------
// Printing

std::vector<std::string> editorPrintLines(std::string_view text) {
    // The page begins with three empty lines and ends with one, and text lines are indented by
    // five blanks. "A\r\nB" therefore gives six lines.
    std::vector<std::string> out = {"", "", ""};
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos) break;
        out.push_back("     " + std::string(text.substr(start, cr - start)));
        start = cr + 2;  // the character after the CR (its LF) is skipped
        // A CR as the very last character would put start one past the end; brought back to the
        // size, it leaves no further CR to find and no remainder to print.
        if (start > text.size()) start = text.size();
    }
    // Prints a last line that has no line end; a text that ends in CR LF gets no additional line
    // here.
    if (start < text.size()) out.push_back("     " + std::string(text.substr(start)));
    out.emplace_back();
    return out;
}

}  // namespace tunedeck::terminal
