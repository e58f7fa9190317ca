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
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    std::string s = buf;
    if (s == "-0") s = "0";
    return s;
}

dialogs::Result box(const std::string& text, dialogs::Buttons buttons, dialogs::Icon icon,
                    const std::string& title, int defaultButton) {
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
        return c.input();
    } catch (const serial::CommError&) {
        return {};
    }
}

void output(std::string_view bytes) {
    try {
        if (G().Comm1.portOpen()) G().Comm1.output(bytes);
    } catch (const serial::CommError&) {
        // An output that failed shows as a missing echo or answer.
    }
}

bool waitFor(const clock::Deadline& deadline, const std::function<bool()>& pred, LineNext next) {
    if (pred()) return true;
    if (!portOpen()) return false;
    auto& port = G().Comm1;
    // True when characters beyond those counted arrived; a failure reads as silence.
    auto more = [&](const clock::Deadline& d) {
        try {
            return port.waitMore(d);
        } catch (const serial::CommError&) {
            return false;
        }
    };
    // The port's own buffer takes what arrives (see CommControl), so its descriptor wakes a
    // wait only for characters not yet seen: every wait below sleeps in the driver until
    // the next character and looks at pred() the moment it arrives. A line whose device is
    // gone answers nothing: the wait ends at once rather than at its deadline, and the next
    // command tries the line again.
    const bool realTime = &deadline.clock() == &clock::system();
    if (hasIdleHook()) {
        // The program's idle hook keeps the windows alive. Most waits end within a few
        // character times (an echo, the next character of an answer), so the port is
        // watched directly for kLook and the exchange runs at the line's pace; a longer
        // wait runs the event loop, woken by the port's descriptor.
        //
        // The windows get their turn (what is due runs once) inside the watch: where the
        // drive has the line for a while anyway (after a CR its answer comes, at least the
        // CR LF and a prompt) once kTurnInAnswer has passed since the last turn, so the
        // line does not wait for the painting; elsewhere only when kTurnLatest has passed,
        // so a long command does not hold up the windows either.
        using steady = std::chrono::steady_clock;
        constexpr auto kLook = std::chrono::milliseconds(4);
        constexpr auto kTurnInAnswer = std::chrono::milliseconds(10);
        constexpr auto kTurnLatest = std::chrono::milliseconds(25);
        static steady::time_point lastTurn{};
        const auto turnEvery = next == LineNext::Drive ? kTurnInAnswer : kTurnLatest;
        const auto start = steady::now();
        if (realTime) {
            for (;;) {
                auto now = steady::now();
                if (now - lastTurn >= turnEvery) {
                    idleWait(pred, clock::Deadline(clock::system(), clock::Duration::zero()));
                    now = lastTurn = steady::now();
                    if (pred()) return true;
                }
                const auto left = std::min<clock::Duration>(
                    deadline.remaining(),
                    std::min(start + kLook, lastTurn + turnEvery) - now);
                if (now - start >= kLook || left <= clock::Duration::zero()) break;
                if (!more(clock::Deadline(clock::system(), left)) && port.lineDown()) return pred();
                if (pred()) return true;
            }
            if (deadline.expired()) return pred();
        } else if (port.lineDown()) {
            return false;
        }
        idleWait([&] { return pred() || port.lineDown(); }, deadline, port.port().fd());
        lastTurn = steady::now();
        return pred();
    }
    clock::Clock& c = deadline.clock();
    if (!realTime) {
        if (port.lineDown()) return false;
        // A test clock decides how time passes while the port is polled.
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        c.waitUntil(cv, lock, deadline.at(), [&] { return pred() || port.lineDown(); });
        return pred();
    }
    for (;;) {
        if (deadline.expired()) return pred();
        const auto slice = std::min<clock::Duration>(deadline.remaining(), std::chrono::milliseconds(20));
        if (!more(clock::Deadline(c, slice)) && port.lineDown()) return pred();
        if (pred()) return true;
    }
}

clock::Deadline seconds(double s) {
    return clock::Deadline(std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(s)));
}

} // namespace tunedeck::configurator::detail
