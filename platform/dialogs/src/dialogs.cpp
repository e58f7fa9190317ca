/*
 * Hands dialog requests to a provider and makes sure callers get back an answer they can use. The
 * free functions near the end ask target() for the provider on each call: the installed one on the
 * UI thread, a logger elsewhere or when none is installed. LoggingProvider shows nothing; it
 * writes describe() of the request to the log and gives the cautious answer. Provider and UI
 * thread id live in one State behind a mutex, which the setters and ScopedProvider change. Until
 * setUiThread() or a ScopedProvider names a UI thread, an installed provider is not reached at
 * all.
 */
#include "platform/dialogs.h"

#include "platform/log.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tunedeck::dialogs {

namespace {

constexpr std::string_view kComponent = "dialogs";

// Keeps a logged request on one line. CR, LF and the pair CR LF each become the two characters \n,
// and other control bytes turn to hex, so a tab reads \x09. Bytes from 0x80 up are copied, which
// leaves UTF-8 text intact. Quotes and backslashes are copied too, so the result is for reading,
// not for parsing back.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the c < 0x20 test and
        // be written as hex.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            out += "\\n";
            // Steps over the LF of a CR LF pair, so "a\r\nb" yields one \n and not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(std::string_view text) { return "\"" + escaped(text) + "\""; }

// Decides how loud a logged request is. A beep is Debug, below the log's starting threshold of
// Info, so beeps stay out of the log until the threshold is lowered.
log::Level levelFor(const Request& request) {
    if (auto* m = std::get_if<MessageBoxRequest>(&request)) {
        if (m->icon == Icon::Critical) return log::Level::Error;
        if (m->icon == Icon::Exclamation) return log::Level::Warning;
    }
    if (std::holds_alternative<BeepRequest>(request)) return log::Level::Debug;
    return log::Level::Info;
}

// Tells whether the box has a button for `r`: YesNo offers No but not Cancel.
bool offers(Buttons buttons, Result r) {
    auto opts = buttonResults(buttons);
    return std::find(opts.begin(), opts.end(), r) != opts.end();
}

// `m` guards both fields. An empty `ui` means that no thread counts as the UI thread.
struct State {
    std::mutex m;
    std::shared_ptr<Provider> provider; // null: the logging provider
    std::optional<std::thread::id> ui;
};

State& state() {
    static State* s = new State; // boxes may still be asked for while the process exits
    return *s;
}

// The provider a request goes to: the installed one (or the logging one) on the UI thread,
// a logger that says why nothing was shown on every other thread.
std::shared_ptr<Provider> target() {
    // Never destroyed, like the state: a box may still be asked for while the process exits.
    static const auto& logging = *new std::shared_ptr<Provider>(std::make_shared<LoggingProvider>());
    static const auto& offThread = *new std::shared_ptr<Provider>(
        std::make_shared<LoggingProvider>("not shown, not the UI thread: "));
    State& s = state();
    std::lock_guard g(s.m);
    // Returning a shared_ptr keeps the provider alive once the lock is gone. The dialog therefore
    // runs unlocked: it may ask for another box itself, and a setProvider() in the meantime cannot
    // destroy the provider under the call.
    if (!s.ui || *s.ui != std::this_thread::get_id()) return offThread;
    return s.provider ? s.provider : logging;
}

} // namespace

// ---- names ------------------------------------------------------------------------------

std::vector<Result> buttonResults(Buttons buttons) {
    // This list is what offers() checks answers against, and ScriptedProvider takes its single
    // entry as the answer to a one-button box. It must never be empty.
    switch (buttons) {
    case Buttons::OK: return {Result::OK};
    case Buttons::OKCancel: return {Result::OK, Result::Cancel};
    case Buttons::AbortRetryIgnore: return {Result::Abort, Result::Retry, Result::Ignore};
    case Buttons::YesNoCancel: return {Result::Yes, Result::No, Result::Cancel};
    case Buttons::YesNo: return {Result::Yes, Result::No};
    case Buttons::RetryCancel: return {Result::Retry, Result::Cancel};
    }
    // Reached only by a value cast from outside the enumerators. With no default label, the
    // compiler can warn about an enumerator that lacks a case.
    return {Result::OK};
}

// Picks the answer that commits to least: Cancel where the box has it, otherwise No or Abort, and
// OK only when it is the sole button. Each value must also be in buttonResults() for the same set,
// because messageBox() returns it without a second check.
Result unattendedAnswer(Buttons buttons) {
    switch (buttons) {
    case Buttons::OK: return Result::OK;
    case Buttons::OKCancel: return Result::Cancel;
    case Buttons::AbortRetryIgnore: return Result::Abort;
    case Buttons::YesNoCancel: return Result::Cancel;
    case Buttons::YesNo: return Result::No;
    case Buttons::RetryCancel: return Result::Cancel;
    }
    return Result::OK;
}

// The request's own preference wins only if the box has that button. With `unattended` set to Yes,
// a YesNo box gives Yes, while an OKCancel box falls back to Cancel.
Result unattendedAnswer(const MessageBoxRequest& request) {
    if (request.unattended && offers(request.buttons, *request.unattended)) return *request.unattended;
    return unattendedAnswer(request.buttons);
}

const char* resultName(Result r) {
    switch (r) {
    case Result::OK: return "OK";
    case Result::Cancel: return "Cancel";
    case Result::Abort: return "Abort";
    case Result::Retry: return "Retry";
    case Result::Ignore: return "Ignore";
    case Result::Yes: return "Yes";
    case Result::No: return "No";
    }
    return "?";
}

const char* buttonsName(Buttons b) {
    switch (b) {
    case Buttons::OK: return "OK";
    case Buttons::OKCancel: return "OK/Cancel";
    case Buttons::AbortRetryIgnore: return "Abort/Retry/Ignore";
    case Buttons::YesNoCancel: return "Yes/No/Cancel";
    case Buttons::YesNo: return "Yes/No";
    case Buttons::RetryCancel: return "Retry/Cancel";
    }
    return "?";
}

const char* iconName(Icon i) {
    switch (i) {
    case Icon::None: return "no icon";
    case Icon::Critical: return "critical";
    case Icon::Question: return "question";
    case Icon::Exclamation: return "exclamation";
    case Icon::Information: return "information";
    }
    return "?";
}

// Splits at the bars and pairs the parts up: "Text|*.txt|All|*.*" gives two entries. An empty
// filter gives an empty list, a bar at the very end adds no part, and an empty part between two
// bars is kept, so that later pairs do not shift.
std::vector<FileFilter> parseFilter(std::string_view filter) {
    std::vector<std::string> parts;
    while (!filter.empty()) {
        auto bar = filter.find('|');
        // Without a further bar, `bar` is npos and substr() takes all that is left.
        parts.emplace_back(filter.substr(0, bar));
        if (bar == std::string_view::npos) break;
        filter.remove_prefix(bar + 1);
    }
    std::vector<FileFilter> out;
    // With an odd number of parts the last one gets an empty second half: "Text" alone becomes
    // {"Text", ""}.
    for (std::size_t i = 0; i < parts.size(); i += 2)
        out.push_back({parts[i], i + 1 < parts.size() ? parts[i + 1] : std::string()});
    return out;
}

// Turns a request into one line for the log and for script errors. std::visit needs an overload
// for each alternative of Request, so a new kind of request does not compile until it is described
// here. Text from callers must go through escaped() or quoted(), or a line break in it would split
// the log line.
std::string describe(const Request& request) {
    struct Visitor {
        std::string operator()(const MessageBoxRequest& r) const {
            return "message box " + quoted(r.title) + ": " + escaped(r.text) + " [" +
                   buttonsName(r.buttons) + ", " + iconName(r.icon) + "]";
        }
        std::string operator()(const InputBoxRequest& r) const {
            std::string s = "input box " + quoted(r.title) + ": " + escaped(r.prompt);
            if (!r.defaultText.empty()) s += " [preset " + quoted(r.defaultText) + "]";
            return s;
        }
        std::string operator()(const FileDialogRequest& r) const {
            std::string s = r.kind == FileDialogKind::Open ? "open file dialog" : "save file dialog";
            if (!r.title.empty()) s += " " + quoted(r.title);
            s += " [filter " + quoted(r.filter);
            if (!r.fileName.empty()) s += ", file " + quoted(r.fileName);
            if (!r.initialDir.empty()) s += ", folder " + quoted(r.initialDir);
            if (!r.defaultExt.empty()) s += ", extension " + quoted(r.defaultExt);
            return s + "]";
        }
        std::string operator()(const PrintDialogRequest& r) const {
            return r.kind == PrintDialogKind::Print ? "print dialog" : "print setup dialog";
        }
        std::string operator()(const FontDialogRequest& r) const {
            const std::string size = vbrt::CFormat(r.preset.size, 'g');
            std::string s = "font dialog [" + quoted(r.preset.name) + " " + size;
            if (r.preset.bold) s += ", bold";
            if (r.preset.italic) s += ", italic";
            return s + "]";
        }
        std::string operator()(const ColorDialogRequest& r) const {
            // %06X is a minimum width. Even eight digits make 33 characters and the terminator,
            // which fits.
            char buf[40];
            std::snprintf(buf, sizeof buf, "colour dialog [preset 0x%06X]", r.preset);
            return buf;
        }
        std::string operator()(const BeepRequest&) const { return "beep"; }
        std::string operator()(const HelpRequest& r) const {
            std::string s = "help " + quoted(r.file);
            switch (r.command) {
            case HelpCommand::Context: return s + " context " + std::to_string(r.contextId);
            case HelpCommand::Contents: return s + " contents";
            case HelpCommand::Search: return s + " search " + quoted(r.key);
            case HelpCommand::Quit: return s + " quit";
            }
            return s;
        }
    };
    return std::visit(Visitor{}, request);
}

// ---- logging provider -------------------------------------------------------------------

LoggingProvider::LoggingProvider(std::string prefix) : prefix_(std::move(prefix)) {}

// Builds prefix, description and answer into one line, for example: not shown, not the UI thread:
// message box "Save": Keep? [Yes/No, question] -> No. An empty answer leaves the arrow out, as for
// a beep.
void LoggingProvider::note(const Request& request, std::string_view answer) const {
    std::string line = prefix_ + describe(request);
    if (!answer.empty()) {
        line += " -> ";
        line += answer;
    }
    log::write(levelFor(request), kComponent, line);
}

// Logs the very answer it returns, so the log shows which way the program went on.
Result LoggingProvider::messageBox(const MessageBoxRequest& request) {
    Result r = unattendedAnswer(request);
    note(request, resultName(r));
    return r;
}

std::optional<std::string> LoggingProvider::inputBox(const InputBoxRequest& request) {
    note(request, "Cancel");
    return std::nullopt;
}

// A default-built result stands for cancel, here and in printDialog().
FileDialogResult LoggingProvider::fileDialog(const FileDialogRequest& request) {
    note(request, "Cancel");
    return {};
}

PrintDialogResult LoggingProvider::printDialog(const PrintDialogRequest& request) {
    note(request, "Cancel");
    return {};
}

std::optional<Font> LoggingProvider::fontDialog(const FontDialogRequest& request) {
    note(request, "Cancel");
    return std::nullopt;
}

std::optional<Color> LoggingProvider::colorDialog(const ColorDialogRequest& request) {
    note(request, "Cancel");
    return std::nullopt;
}

void LoggingProvider::beep() { note(BeepRequest{}, {}); }

bool LoggingProvider::help(const HelpRequest& request) {
    note(request, "not shown");
    return false;
}

// ---- service ----------------------------------------------------------------------------

std::shared_ptr<Provider> setProvider(std::shared_ptr<Provider> p) {
    // Null is accepted and brings the logging provider back. The old provider is moved out to the
    // caller, so if this was its last owner it is destroyed after the lock is released.
    State& s = state();
    std::lock_guard g(s.m);
    return std::exchange(s.provider, std::move(p));
}

// Gives null when none is installed, not the logging provider that target() falls back to.
std::shared_ptr<Provider> provider() {
    State& s = state();
    std::lock_guard g(s.m);
    return s.provider;
}

// Has to be called on the UI thread itself; the other overload can name it from elsewhere.
void setUiThread() { setUiThread(std::this_thread::get_id()); }

void setUiThread(std::thread::id id) {
    State& s = state();
    std::lock_guard g(s.m);
    s.ui = id;
}

// From here on requests from all threads go to the off-thread logger, even with a provider
// installed.
void clearUiThread() {
    State& s = state();
    std::lock_guard g(s.m);
    s.ui.reset();
}

// False on every thread while no UI thread is set.
bool isUiThread() {
    State& s = state();
    std::lock_guard g(s.m);
    return s.ui && *s.ui == std::this_thread::get_id();
}

// Guards callers against a provider that returns a button the box does not have, so they need to
// handle only the buttons they asked for. If a YesNo box comes back with Cancel and the request
// has no preference of its own, the mismatch is logged as an error and the caller gets No.
Result messageBox(const MessageBoxRequest& request) {
    Result r = target()->messageBox(request);
    if (!offers(request.buttons, r)) {
        Result u = unattendedAnswer(request);
        log::write(log::Level::Error, kComponent,
                   std::string("answer ") + std::to_string(static_cast<int>(r)) +
                       " is none of the box's buttons, taken as " + resultName(u) + ": " +
                       describe(request));
        return u;
    }
    return r;
}

// Fields without a parameter here, such as `unattended`, keep their defaults.
Result messageBox(std::string_view text, Buttons buttons, Icon icon, std::string_view title) {
    MessageBoxRequest r;
    r.text = text;
    r.buttons = buttons;
    r.icon = icon;
    r.title = title;
    return messageBox(r);
}

// Cancel and an empty entry both come back as "", so a caller cannot tell them apart here.
std::string inputBox(const InputBoxRequest& request) {
    auto text = target()->inputBox(request);
    return text ? *text : std::string();
}

std::string inputBox(std::string_view prompt, std::string_view title, std::string_view defaultText) {
    return inputBox(InputBoxRequest{std::string(prompt), std::string(title), std::string(defaultText)});
}

// Callers may rely on `ok` meaning that there is a file name. Otherwise the whole result is
// replaced, filter index included.
FileDialogResult fileDialog(const FileDialogRequest& request) {
    FileDialogResult r = target()->fileDialog(request);
    if (r.ok && r.fileName.empty()) return {}; // nothing chosen is a cancel
    return r;
}

PrintDialogResult printDialog(const PrintDialogRequest& request) {
    return target()->printDialog(request);
}

std::optional<Font> fontDialog(const FontDialogRequest& request) {
    return target()->fontDialog(request);
}

std::optional<Color> colorDialog(const ColorDialogRequest& request) {
    return target()->colorDialog(request);
}

void beep() { target()->beep(); }

bool help(const HelpRequest& request) { return target()->help(request); }

// Swaps provider and UI thread under one lock, so no other thread sees the new one of the first
// with the old one of the second. The constructing thread becomes the UI thread, which lets its
// requests reach `p` at once.
ScopedProvider::ScopedProvider(std::shared_ptr<Provider> p) {
    State& s = state();
    std::lock_guard g(s.m);
    previous_ = std::exchange(s.provider, std::move(p));
    previousUi_ = std::exchange(s.ui, std::this_thread::get_id());
}

// Puts back what the constructor found, undoing any setProvider() or setUiThread() made since.
// Nested scopes must therefore end in reverse order, or an outer provider is put back too late.
ScopedProvider::~ScopedProvider() {
    State& s = state();
    std::lock_guard g(s.m);
    s.provider = std::move(previous_);
    s.ui = previousUi_;
}

} // namespace tunedeck::dialogs
