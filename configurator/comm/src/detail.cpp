#include "detail.h"

#include "comm/idle.h"

#include "platform/vbrt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tunedeck::configurator::detail {

namespace {
const VqApi& api() { return vqApi(); }

std::string unboundText() {
    std::string why = vqApiLoadError();
    return "The device API library could not be loaded" + (why.empty() ? std::string(".") : ": " + why);
}
} // namespace

int32_t productType(VQHANDLE device) {
    return api().VQGetDeviceProductType ? api().VQGetDeviceProductType(device) : 0;
}

VQHANDLE axisController(VQHANDLE device) {
    return api().VQGetAxisController ? api().VQGetAxisController(device) : 0;
}

std::string deviceName(VQHANDLE device, int32_t length) {
    if (!api().VQGetDeviceName) return {};
    TextBuffer b(length);
    api().VQGetDeviceName(device, b.data(), b.length());
    return b.text();
}

VQApiErrorCode execCmd(VQHANDLE device, const std::string& command) {
    if (!api().VQExecuteCmd) return VQ_ERROR_NOT_INSTALLED;
    return api().VQExecuteCmd(device, command.c_str());
}

std::string TextBuffer::text() const { return vbrt::TrimAtNul(std::string_view(bytes_.data(), bytes_.size())); }

VQApiErrorCode execCmdResponse(VQHANDLE device, const std::string& command, TextBuffer& reply) {
    if (!api().VQExecuteCmdResponse) return VQ_ERROR_NOT_INSTALLED;
    return api().VQExecuteCmdResponse(device, command.c_str(), reply.data(), reply.length());
}

bool readDriveAddress(VQHANDLE controller, int32_t nameLength, std::string& dadd, std::string& command) {
    command = "?" + deviceName(G().gCurrentDevice, nameLength) + ".dadd";
    TextBuffer reply(10);
    const bool ok = execCmdResponse(controller, command, reply) == 0;
    dadd = ok ? reply.text() : std::string();
    return ok;
}

bool originalDeviceMessage(int32_t length, std::string& text) {
    text.clear();
    if (!api().VQErrorGetOriginalDeviceMessage) {
        text = unboundText();
        return false;
    }
    TextBuffer b(length);
    VQApiErrorCode r = api().VQErrorGetOriginalDeviceMessage(b.data(), b.length());
    text = b.text();
    return r == 0;
}

std::string originalDeviceMessage(int32_t length) {
    std::string t;
    originalDeviceMessage(length, t);
    return t;
}

std::string errorMessage(VQApiErrorCode code, int32_t length) {
    if (!api().VQErrorGetMessage) return unboundText();
    TextBuffer b(length);
    api().VQErrorGetMessage(code, b.data(), b.length());
    return b.text();
}

bool isSercosAxis() { return productType(G().gCurrentDevice) == VQ_PRODUCT_SERCOS_DRIVE; }
bool isSerialAxis() { return !isSercosAxis(); }

std::string cutBefore(const std::string& text, std::string_view marker) {
    auto at = text.find(marker);
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string deviceMessageText(const std::string& text) {
    return contains(text, ", Task:") ? cutBefore(text, ", Task:") : cutBefore(text, ", Module");
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool hasInnerLineBreak(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string joinCr(std::initializer_list<std::string> lines) {
    std::string out;
    bool first = true;
    for (const auto& l : lines) {
        if (!first) out += '\r';
        out += l;
        first = false;
    }
    return out;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string wholeNumber(double value) {
    if (!std::isfinite(value)) return "0";
    std::string s = vbrt::CFormat(value, 'f', 0);
    if (s == "-0") s = "0";
    return s;
}

void logLine(const std::string& text) { std::fprintf(stderr, "vltdw32: %s\n", text.c_str()); }

dialogs::Result box(const std::string& text, dialogs::Buttons buttons, dialogs::Icon icon,
                    const std::string& title, int defaultButton) {
    // The exchanges of a screen that closed in the middle of them end quietly: no box of
    // theirs comes up over the screen the user went back to.
    if (exchangesEnded()) {
        logLine("not shown, its screen closed: " + title);
        return dialogs::unattendedAnswer(buttons);
    }
    dialogs::MessageBoxRequest r;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.icon = icon;
    r.defaultButton = defaultButton;
    return dialogs::messageBox(r);
}

void refusedBox(const std::string& what, const std::string& title) {
    std::string shown = what;
    std::replace(shown.begin(), shown.end(), '\r', ' ');
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    box(joinCr({"TUNEDECK did not send this command because it holds a line break:", "",
                quoted(shown)}),
        dialogs::Buttons::OK, dialogs::Icon::Exclamation, title);
}

bool portOpen() { return G().Comm1.portOpen(); }

int inCount() {
    try {
        return G().Comm1.portOpen() ? G().Comm1.inBufferCount() : 0;
    } catch (const serial::CommError&) {
        return 0;
    }
}

std::string readInput(int inputLen) {
    auto& c = G().Comm1;
    try {
        if (!c.portOpen()) return {};
        c.setInputLen(inputLen);
        std::string got = c.input();
        noteReadFromDrive(got);
        return got;
    } catch (const serial::CommError&) {
        return {};
    }
}

void output(std::string_view bytes) {
    try {
        if (!G().Comm1.portOpen()) return;
        G().Comm1.output(bytes);
        noteSentToDrive(bytes);
    } catch (const serial::CommError&) {
        // An output that failed shows as a missing echo or answer.
    }
}

bool waitFor(const clock::Deadline& deadline, const std::function<bool()>& pred, LineNext next) {
    // What arrived so far is in pred()'s view: the watch below wakes at what comes after.
    if (portOpen()) G().Comm1.takeArrivals();
    if (pred()) return true;
    // A line whose device is gone answers nothing: the wait ends at once rather than at its
    // deadline, and the next command tries the line again.
    if (!portOpen() || G().Comm1.lineDown()) return false;
    auto& port = G().Comm1;
    // The port's arrival watch wakes each wait below at the next character, also while
    // characters counted earlier (echoes) wait unread; pred() is looked at after the watch
    // was taken, so nothing that arrives in between is missed. A failure reads as silence.
    auto arrival = [&](const clock::Deadline& d) {
        try {
            return port.waitArrival(d);
        } catch (const serial::CommError&) {
            return false;
        }
    };
    auto holds = [&] {
        port.takeArrivals();
        return pred();
    };
    if (hasIdleHook()) {
        // The program's idle hook keeps the windows alive. Most waits end within a few
        // character times (an echo, the next character of an answer): the port is watched
        // directly for that long, so the exchange runs at the line's pace, not at the event
        // loop's; a longer wait runs the event loop, woken by the arrival watch.
        //
        // The windows get their turn where the drive goes on talking anyway, so the line does
        // not wait for their painting: best right after a command's CR (its whole answer is
        // ahead, at least CR LF and a prompt, mostly a line of data too), once kTurnAtAnswer
        // has passed since their last turn; inside a reply, where less may be left, once
        // kTurnInReply has; in any other wait only once kTurnLatest has, so the windows stay
        // alive through a long command too. That bound is long enough for the next answer
        // to come first in nearly every exchange (a new window's first paint then runs while
        // the drive talks, not while an echo is awaited) and short enough to keep the
        // windows' longest pause well under 50 ms.
        using steady = std::chrono::steady_clock;
        constexpr auto kLook = std::chrono::milliseconds(4);
        constexpr auto kTurnAtAnswer = std::chrono::milliseconds(8);
        constexpr auto kTurnInReply = std::chrono::milliseconds(20);
        constexpr auto kTurnLatest = std::chrono::milliseconds(35);
        const auto start = steady::now();
        const auto turnAfter = next == LineNext::Answer  ? kTurnAtAnswer
                               : next == LineNext::Drive ? kTurnInReply
                                                         : kTurnLatest;
        if (start - windowsLastServed() < turnAfter) {
            const auto until = start + kLook;
            bool woke = false;
            for (bool looked = true;; looked = false) {
                if (!looked && holds()) return true;
                // Woken with nothing new: perhaps the line hung up.
                if (woke && port.lineDown()) return pred();
                const auto now = steady::now();
                if (now >= until || deadline.expired()) break;
                woke = arrival(clock::Deadline(clock::system(), until - now));
            }
        }
        noteWindowsServed();
        idleWait([&] { return holds() || port.lineDown(); }, deadline, port.arrivalFd());
        noteWindowsServed();
        return pred();
    }
    if (&deadline.clock() != &clock::system()) {
        // A test clock decides how time passes while the port is polled.
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        deadline.clock().waitUntil(cv, lock, deadline.at(), [&] { return pred() || port.lineDown(); });
        return pred();
    }
    // Without the hook the thread sleeps in the watch until the next character.
    for (;;) {
        if (holds()) return true;
        if (port.lineDown()) return pred();
        if (deadline.expired()) return false;
        arrival(clock::Deadline(clock::system(), std::min<clock::Duration>(deadline.remaining(), std::chrono::milliseconds(20))));
    }
}

clock::Deadline seconds(double s) {
    return clock::Deadline(std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(s)));
}

} // namespace tunedeck::configurator::detail
