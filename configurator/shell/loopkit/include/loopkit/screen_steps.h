// What the handlers of the loop and motion screens share: guarded statements, reads that
// come back empty on failure, sends with their error, the one conversion of device text
// (Windows-1252 bytes) to and from a control's text, the busy pointer of a scope, the
// form's pages on the tab control and the cross-links to other screens.
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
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

// An element of a SERCOS IDN (6 the maximum, 7 the value), errors not shown.
inline std::optional<std::string> readIdn(int32_t idn, int16_t element) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, element, text, err, 0);
    if (err != 0) return std::nullopt;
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

// A guarded read of a drive variable into its box; a failed read leaves the box as it is.
inline void readInto(kit::ParameterBox* box, const std::string& name) {
    step([&] {
        if (auto v = readValue(name)) box->setValueBytes(*v);
    });
}

inline QString q(const std::string& s) { return QString::fromStdString(vbrt::Cp1252ToUtf8(s)); }
inline std::string bytes(const QString& s) { return vbrt::Utf8ToCp1252(s.toStdString()); }
// A reply as a whole number, halves to the even one (no number reads 0).
inline int whole(const std::string& text) { return static_cast<int>(vbrt::RoundHalfEven(vbrt::Val(text))); }

// Opens another screen from `self` with the busy pointer up. When `openerOpen` (that screen
// opened this one), `self` closes instead, going back to it rather than stacking another,
// and false comes back.
inline bool crossLink(ScreenContext& ctx, kit::Screen& self, bool openerOpen, ScreenId screen,
                      int16_t page = kNoPagePreset) {
    ctx.shell.setBusy(true);
    if (openerOpen) {
        self.unload();
        ctx.shell.setBusy(false);
        return false;
    }
    ctx.open(&self, screen, page);
    ctx.shell.setBusy(false);
    return true;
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
