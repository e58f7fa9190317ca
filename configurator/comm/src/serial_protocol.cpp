// The serial drive protocol on the main window's port control, the COM port, the terminal's
// output and prompt, and the device list clean-up.
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "detail.h"
#include "comm/names.h"
#include "comm/idle.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator {

using namespace detail;
using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBel = '\a';
constexpr char kBs = '\b';
constexpr char kDel = 127;

// The line readers keep BEL and printable characters; CR, LF and other controls go.
bool kept(char c) { return c == kBel || static_cast<unsigned char>(c) >= 32; }

std::string lessLast(const std::string& s) { return s.empty() ? s : s.substr(0, s.size() - 1); }

bool hasPrompt(const std::string& s) {
    return contains(s, "l>") || contains(s, "->") || contains(s, "=>");
}

// After a character of a line got no echo, the drive may still hold the characters of that
// line it took: the next command's characters would join them, and the drive would read half
// of one command in front of another. They are erased as the drive's line editing does it,
// one backspace each (`count` covers the character without echo too; a backspace on an empty
// line erases nothing). What the drive sends back meanwhile (the echoes of the characters
// before, of the backspaces) is read and dropped once the line has been quiet for a moment,
// so the next exchange starts on an empty line.
void eraseUnfinishedLine(size_t count) {
    output(std::string(count, kBs));
    constexpr auto kQuiet = std::chrono::milliseconds(50);
    const auto bound = seconds(1);
    for (;;) {
        const int before = inCount();
        const auto quiet = std::min<clock::Duration>(kQuiet, bound.remaining());
        if (quiet <= clock::Duration::zero()) break;
        if (!waitFor(clock::Deadline(bound.clock(), quiet), [&] { return inCount() != before; }, LineNext::Drive))
            break;
    }
    if (inCount() > 0) readInput(0);
}

} // namespace

// ---------------------------------------------------------------------------------------

void TD3Routines::SerialPutStringWait(const std::string& text, const int16_t& timeoutSec,
                                      int16_t& err, const int16_t& showErrors) {
    if (!portOpen() || !isSerialAxis()) return;
    if (refusedInsideWait("SerialPutStringWait", text)) {
        err = kCommTimeOut;
        return;
    }
    // Characters of the current line the drive may hold: it keeps printable ones only (a
    // control character such as the escape that ends an editor's run is neither kept nor
    // echoed).
    size_t inLine = 0;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 32 && c != kDel) ++inLine;
        const int noted = inCount();
        auto deadline = seconds(c == kCr ? 6 : timeoutSec);
        output(std::string_view(&c, 1));
        // After the CR the drive answers (at least CR LF and its prompt): the line is its.
        waitFor(deadline, [&] { return inCount() != noted; }, c == kCr ? LineNext::Answer : LineNext::Program);
        if (inCount() == noted) {
            err = kCommTimeOut;
            if (c != kCr && inLine > 0) eraseUnfinishedLine(inLine);
            if (showErrors) {
                Result r = box(joinCr({"** Error #1 - Data Echo Time Out **",
                                       "The Data being sent was: " + quoted(lessLast(text))}),
                               Buttons::OKCancel, Icon::Exclamation, "Serial Put String Wait");
                G().gSerialCancel = r == Result::Cancel ? 1 : 0;
            }
            return;
        }
        if (c == kCr) inLine = 0;
    }
    err = kCommOk;
}

void TD3Routines::SerialOutput(const std::string& text) {
    if (!portOpen()) return;
    if (!isSerialAxis() && !G().gDeviceExplorerOpen) return;
    if (refusedInsideWait("SerialOutput", text)) return;
    output(text);
}

// ---------------------------------------------------------------------------------------

void CommLibrary::GetSerialEcho(const std::string& cmd, std::string& echo,
                                const int16_t& timeoutSec, int16_t& err,
                                const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    echo.clear();
    if (refusedInsideWait("GetSerialEcho", cmd)) {
        err = kCommTimeOut;
        return;
    }
    auto deadline = seconds(timeoutSec);
    char last = 0;
    bool stalled = false;
    while (!deadline.expired() && last != kLf) {
        if (inCount() > 0) {
            std::string c = readInput(1);
            if (c.empty()) continue;
            last = c[0];
            if (kept(last)) echo += last;
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            stalled = true;
            break;
        }
    }
    std::string head;
    if (stalled || deadline.expired()) {
        err = echo.empty() ? kCommTimeOut : kCommTimeOutPart;
        head = err == kCommTimeOut ? "** Error #1 - Time Out, No Echo **"
                                   : "** Error #1 - Time Out, Not Enough Echo Characters **";
    } else if (echo + '\r' == cmd) {
        err = kCommOk;
        return;
    } else if (contains(echo, "\a")) {
        err = kCommDeviceError;
        head = "** Error #4 - Error Message Received **";
    } else {
        err = kCommEchoMismatch;
        head = "** Error #3 - Echo & Command Did Not Match **";
    }
    if (!showErrors) return;
    std::string expected = "Echo expected: " + quoted(lessLast(cmd));
    std::string received = "Echo received: " + quoted(echo);
    std::string text = err <= kCommTimeOutPart ? joinCr({head, expected, received, ""})
                                               : joinCr({head, expected, received});
    box(text, Buttons::OK, Icon::Exclamation, "Get Serial Echo");
}

void CommLibrary::GetSerialData(const std::string& cmd, std::string& data,
                                const int16_t& timeoutSec, int16_t& err,
                                const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    data.clear();
    if (refusedInsideWait("GetSerialData", cmd)) {
        err = kCommTimeOut;
        return;
    }
    auto deadline = seconds(timeoutSec);
    char last = 0;
    bool stalled = false;
    while (!deadline.expired() && last != kLf) {
        if (inCount() > 0) {
            std::string c = readInput(1);
            if (c.empty()) continue;
            last = c[0];
            if (kept(last)) data += last;
            if (contains(data, "->")) {
                data.clear();
                err = kCommTimeOutPart;
                return;
            }
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            stalled = true;
            break;
        }
    }
    if (stalled || deadline.expired()) {
        err = kCommTimeOut;
        if (showErrors)
            box("** Error #1 - Time Out, No Data Received **", Buttons::OK, Icon::Exclamation,
                "Get Serial Data");
        return;
    }
    if (!contains(data, "\a")) {
        err = kCommOk;
        return;
    }
    if (data[0] == kBel) data.erase(0, 1);
    err = kCommDeviceError;
    if (showErrors)
        box(joinCr({"** Error #4 - Error Message Received **", data, cmd}), Buttons::OK,
            Icon::Exclamation, "Get Serial Data");
}

void CommLibrary::GetSerialPrompt(const std::string& cmd, int16_t& err, const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    if (refusedInsideWait("GetSerialPrompt", cmd)) {
        err = kCommTimeOut;
        return;
    }
    err = kCommOk;
    auto deadline = seconds(G().gFirmwareVersion >= 330 ? 10 : 8);
    std::string gathered;
    for (;;) {
        if (hasPrompt(gathered)) {
            auto bel = gathered.find(kBel);
            if (bel == std::string::npos) return;
            if (inCount() > 0) gathered += readInput(0);
            err = kCommDeviceError;
            if (showErrors) {
                bel = gathered.find(kBel);
                std::string driveText;
                auto cr = gathered.find(kCr, bel);
                if (cr != std::string::npos) driveText = gathered.substr(bel + 1, cr - bel);
                std::string text = "** Error #4 - Error Message Received **\r" + driveText +
                                   (driveText.empty() ? "" : "\r") + cmd;
                Result r = box(text, Buttons::OKCancel, Icon::Exclamation, "Get Serial Prompt");
                G().gSerialCancel = r == Result::Cancel ? 1 : 0;
            }
            return;
        }
        if (inCount() > 0) {
            gathered += readInput(0);
            continue;
        }
        if (deadline.expired()) break;
        if (!waitFor(deadline, [] { return inCount() > 0; }) && inCount() == 0) break;
    }
    err = kCommTimeOut;
    if (showErrors)
        box(joinCr({"** Error #1 - Time Out, No Echo **", "Data received: " + gathered}),
            Buttons::OK, Icon::Exclamation, "Get Serial Prompt");
}

void CommLibrary::SerialLineInput(std::string& line, const int16_t& timeoutSec, int16_t& err,
                                  const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    line.clear();
    if (refusedInsideWait("SerialLineInput", "")) {
        err = kCommTimeOut;
        return;
    }
    auto deadline = seconds(timeoutSec);
    while (!deadline.expired()) {
        if (inCount() > 0) {
            std::string s = readInput(1);
            if (s.empty()) continue;
            char c = s[0];
            if (kept(c)) line += c;
            if (c == kBs && !line.empty()) line.pop_back();
            if (c == kLf) {
                err = kCommOk;
                return;
            }
            if (contains(line, "->")) {
                err = kCommTimeOutPart;
                return;
            }
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            break;
        }
    }
    err = kCommTimeOut;
    if (showErrors)
        box("** Error #1 - Time Out, No Echo **", Buttons::OK, Icon::Exclamation,
            "Serial Line Input");
}

void CommLibrary::SendCommandNoPrompt(std::string& cmd, int16_t& err, const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    if (cmd.empty() || cmd.back() != kCr) cmd += kCr;
    if (hasLineBreak(std::string_view(cmd).substr(0, cmd.size() - 1))) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(cmd, "Get Serial Echo");
        return;
    }
    TD3Routines::SerialPutStringWait(cmd, 2, err, showErrors);
    if (err == kCommOk) {
        std::string echo;
        GetSerialEcho(cmd, echo, 4, err, showErrors);
    }
}

void CommLibrary::SendCommandNoPrompt(std::string&& cmd, int16_t& err, const int16_t& showErrors) {
    SendCommandNoPrompt(cmd, err, showErrors);
}

void CommLibrary::FindSerialPrompt(int16_t& address, int16_t& timedOut, const int16_t& showErrors) {
    if (!isSerialAxis() && !G().gDeviceExplorerOpen) return;
    if (refusedInsideWait("FindSerialPrompt", "")) {
        timedOut = 1;
        address = -1;
        return;
    }
    timedOut = 0;
    std::string gathered;
    auto window = seconds(0.21);
    while (!contains(gathered, "->")) {
        if (inCount() > 0) {
            gathered += readInput(0);
            continue;
        }
        if (window.expired() || !waitFor(window, [] { return inCount() > 0; })) {
            if (inCount() > 0) continue;
            timedOut = 1;
            address = -1;
            if (showErrors)
                box(joinCr({"** Error #1 - Time Out, No Echo Received from Drive**",
                            "Data received: " + gathered}),
                    Buttons::OK, Icon::Exclamation, "Find Serial Prompt");
            return;
        }
    }
    if (contains(gathered, "-->") || contains(gathered, "0->")) {
        address = 0;
        return;
    }
    for (int a = 1; a < kMultidropAddresses; ++a) {
        if (contains(gathered, std::string(1, MultidropChar(a)) + "->")) {
            address = static_cast<int16_t>(a);
            return;
        }
    }
    address = -1;
}

void CommLibrary::FlushSerialInput() {
    auto& g = G();
    if (g.gControllerType != kSerialDrive || !portOpen() || g.gCommMode != kOnLine) return;
    if (refusedInsideWait("FlushSerialInput", "\r")) return;
    TD3Routines::SerialOutput("\r");
    // Let the drive's answer to the CR arrive (the port is polled meanwhile), for 0.1 s at
    // most. It is complete once its prompt is the last thing received and the line has then
    // been quiet for 10 ms, several times a drive's turnaround (the tail of an earlier
    // exchange, prompt included, may still come first; this CR's answer follows it at once).
    // Everything received is discarded.
    const clock::Deadline deadline = seconds(0.1);
    const auto quiet = std::chrono::duration_cast<clock::Duration>(std::chrono::milliseconds(10));
    std::string tail;
    for (;;) {
        if (inCount() > 0) {
            tail += readInput(0);
            if (tail.size() > 2) tail.erase(0, tail.size() - 2);
        }
        if (deadline.expired()) break;
        const bool answered = tail == "->" || tail == "=>" || tail == "l>";
        const clock::Deadline next = answered ? clock::Deadline(std::min(quiet, deadline.remaining())) : deadline;
        if (!waitFor(next, [] { return inCount() > 0; }, LineNext::Drive)) break;
    }
    if (inCount() > 0) readInput(0);
}

int16_t CommLibrary::FindControlChar(const int16_t& start, const std::string& text) {
    if (start < 1) return 0;
    for (size_t i = static_cast<size_t>(start) - 1; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) <= 32) return static_cast<int16_t>(i + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// COM port and terminal

int16_t TD3Routines::OpenComPort(const int16_t& port, const int32_t& baud) {
    auto& g = G();
    try {
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        g.Comm1.setCommPort(port);
        g.Comm1.setSettings(std::to_string(baud) + "," + g.gParity + "," +
                            std::to_string(g.gDataBits) + "," + std::to_string(g.gStopBits));
        g.Comm1.setPortOpen(true);
        g.gCommMode = kOnLine;
        return kComPortOpened;
    } catch (const serial::CommError&) {
    }
    g.gCommMode = kOffLine;
    if (g.hooks.setOffLineChecked) g.hooks.setOffLineChecked(true);
    Result r = box(joinCr({"Error Opening Com Port: Com" + std::to_string(port), "",
                           "Change Communications Settings?"}),
                   Buttons::YesNo, Icon::Question, "Communications Error");
    return r == Result::Yes ? kComPortChangeSettings : kComPortStayOffLine;
}

void TD3Routines::TerminalSend(const std::string& text) {
    auto& g = G();
    if (g.gControllerType == kSerialDrive && g.gCommMode == kOnLine) {
        if (!refusedInsideWait("TerminalSend", text)) output(text);
        return;
    }
    if (g.hooks.appendTerminalText) g.hooks.appendTerminalText(text);
    if (!text.empty() && text.back() == kCr) CommLibrary::ShowTerminalPrompt();
}

void CommLibrary::ShowTerminalPrompt() {
    auto& g = G();
    auto append = [&](const std::string& t) {
        if (g.hooks.appendTerminalText) g.hooks.appendTerminalText(t);
    };
    if (g.gCommMode == kOnLine && g.gControllerType == kVlscAxis) append("\r\n-->");
    if (g.gCommMode == kOffLine) {
        append("\r\nOff-Line>");
        return;
    }
    if (g.gCommMode == kDemo) {
        append("\r\nDemo Off-Line>");
        return;
    }
    if (portOpen() && !refusedInsideWait("ShowTerminalPrompt", "\r")) output("\r");
}

void TD3Routines::DestroyAllDevices() {
    const VqApi& api = vqApi();
    if (!api.VQCreateDeviceIterator || !api.VQGetNextDevice || !api.VQDestroyDevice ||
        !api.VQDestroyDeviceIterator)
        return;
    // One device per walk: destroying under a running iterator moves the list beneath its
    // cursor, so the device after each one destroyed would be skipped and left in the list.
    // Controllers come first and take their axes with them.
    for (;;) {
        VQITERATOR it = api.VQCreateDeviceIterator(0, 0);
        if (!it) return;
        const VQHANDLE d = api.VQGetNextDevice(it);
        api.VQDestroyDeviceIterator(it);
        if (!d || api.VQDestroyDevice(d) != 0) return;
    }
}

} // namespace tunedeck::configurator
