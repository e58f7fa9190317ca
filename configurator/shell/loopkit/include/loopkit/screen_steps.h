// What the handlers of the loop and motion screens share: guarded statements, reads that
// come back empty on failure, sends with their error, the one conversion of device text
// (Windows-1252 bytes) to and from a control's text, the busy pointer of a scope, the
// form's pages on the tab control and the cross-links to other screens.
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/parambox.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "platform/vbrt.h"

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace tunedeck::configurator::screen_steps {

// Loads, page refreshes and layouts run every statement guarded: a failing one is skipped
// and the next runs.
inline void step(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const std::exception&) {
    }
}

inline bool onLine() { return globals().gCommMode == kOnLine; }

// A drive variable; nothing when the read failed. Errors are not shown unless asked.
inline std::optional<std::string> readValue(const std::string& name, int16_t showErrors = 0) {
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue(std::string(name), value, err, showErrors);
    if (err != 0) return std::nullopt;
    return value;
}

// An element of a SERCOS IDN (6 the maximum, 7 the value), errors not shown. Both are
// numbers: a reply that is no number is a failed read.
inline std::optional<std::string> readIdn(int32_t idn, int16_t element) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, element, text, err, 0);
    if (err != 0 || !CommReplies::ParseVariableValue(text)) return std::nullopt;
    return text;
}

// A query to the axis's controller, errors not shown.
inline std::optional<std::string> readController(const std::string& query) {
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetControllerValue(query, answer, err, 0);
    if (err != 0) return std::nullopt;
    return answer;
}

// A command to the drive, errors shown unless told otherwise; its error code.
inline int16_t send(const std::string& cmd, int16_t showErrors = 1) {
    int16_t err = 0;
    CommLibrary::SendCommand(std::string(cmd), err, showErrors);
    return err;
}

// A guarded read of a drive variable into its box; a failed read leaves the box without a
// value (neither its design text nor an earlier reading stands as the drive's).
inline void readInto(kit::ParameterBox* box, const std::string& name) {
    step([&] { kit::showRead(*box, readValue(name)); });
}

inline QString q(const std::string& s) { return QString::fromStdString(vbrt::Cp1252ToUtf8(s)); }
inline std::string bytes(const QString& s) { return vbrt::Utf8ToCp1252(s.toStdString()); }
// A drive's reply as a number a drive variable holds; nothing when it is no such number
// ("abc", "12abc", "99999999999999999999"), which the screens take as a failed read, never
// as its leading number or the 0 its text would read as.
inline std::optional<double> replyNumber(const std::string& reply) {
    return CommReplies::ParseVariableValue(vbrt::TrimAtNul(reply));
}
// A drive's reply as a whole number, halves to the even one; nothing when it is no number
// or beyond 32 bits.
inline std::optional<int> wholeReply(const std::string& reply) {
    const auto v = replyNumber(reply);
    if (!v) return std::nullopt;
    const double r = vbrt::RoundHalfEven(*v);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int>(r);
}
// Whether a reply is one or more numbers separated by blanks (a direction triple "1 0 0", or
// one number); any other reply is a failed read.
inline bool replyOfNumbers(const std::string& reply) {
    const std::string text = vbrt::Trim(vbrt::TrimAtNul(reply));
    if (text.empty()) return false;
    size_t from = 0;
    while (from < text.size()) {
        const size_t blank = text.find(' ', from);
        const std::string word = text.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
        if (!word.empty() && !replyNumber(word)) return false;
        if (blank == std::string::npos) break;
        from = blank + 1;
    }
    return true;
}
// A drive variable read as a number; nothing when the read failed or the reply is no number.
inline std::optional<double> readNumber(const std::string& name, int16_t showErrors = 0) {
    const auto v = readValue(name, showErrors);
    return v ? replyNumber(*v) : std::nullopt;
}
// A drive variable read as a whole number; nothing when the read failed or the reply is no
// whole number in 32 bits.
inline std::optional<int> readWhole(const std::string& name, int16_t showErrors = 0) {
    const auto v = readValue(name, showErrors);
    return v ? wholeReply(*v) : std::nullopt;
}

// Opens another screen from `self` with the busy pointer up. When `openerOpen` (that screen
// opened this one), `self` closes instead, going back to it rather than stacking another,
// and false comes back; false too when that screen was open already and only came to the
// front (nothing closed: the caller has nothing to read again).
inline bool crossLink(ScreenContext& ctx, kit::Screen& self, bool openerOpen, ScreenId screen,
                      int16_t page = kNoPagePreset) {
    ctx.shell.setBusy(true);
    if (openerOpen) {
        self.unload();
        ctx.shell.setBusy(false);
        return false;
    }
    return ctx.open(&self, screen, page, [&] { ctx.shell.setBusy(false); });
}

// Selects option `index` of a group (its Click runs); an index the group lacks selects nothing.
inline void selectOption(kit::ControlArray<kit::OptionButton>& group, int index) {
    if (group.contains(index)) group(index).setValue(true);
}

// Puts the form's pages on the tab control in order, each filling its page, with its caption.
inline void addPages(kit::TabControl& tabs, std::initializer_list<std::pair<const char*, QWidget*>> pages) {
    for (auto [caption, widget] : pages) {
        auto* layout = new QVBoxLayout(tabs.page(tabs.addPage(QString::fromLatin1(caption))));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(widget);
    }
}

// The shell's busy pointer for a scope.
struct Busy {
    ScreenContext& c;
    explicit Busy(ScreenContext& ctx) : c(ctx) { c.shell.setBusy(true); }
    ~Busy() { c.shell.setBusy(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

} // namespace tunedeck::configurator::screen_steps
