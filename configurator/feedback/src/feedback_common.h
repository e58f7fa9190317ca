// What the feedback screen's source files share: guarded statements and the drive calls in
// the forms the pages use (quiet reads, sends with or without boxes, SERCOS parameters).
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tunedeck::configurator::fb {

// Page handlers run every statement guarded: a failing one is skipped and the next runs.
inline void step(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const std::exception&) {
    }
}

inline bool onLine() { return globals().gCommMode == kOnLine; }
inline bool serial() { return globals().gControllerType == kSerialDrive; }
inline bool sercos() { return globals().gControllerType == kSercosDrive; }
inline bool vlsc() { return globals().gControllerType == kVlscAxis; }

// A drive variable read with errors not shown; nothing when it failed.
inline std::optional<std::string> readValue(const std::string& name) {
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue(std::string(name), value, err, 0);
    if (err != 0) return std::nullopt;
    return value;
}
// Element 7 of a SERCOS parameter, errors not shown.
inline std::optional<std::string> readIdn(int32_t idn) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, int16_t{7}, text, err, 0);
    if (err != 0) return std::nullopt;
    return text;
}
// The text a failed IDN read leaves (the command sent, whose number is 0) or the value.
inline std::string readIdnUnchecked(int32_t idn) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, int16_t{7}, text, err, 0);
    return text;
}
inline std::optional<std::string> readIdnString(int32_t idn) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNString(idn, int16_t{7}, text, err, 0);
    if (err != 0) return std::nullopt;
    return text;
}
inline int16_t send(const std::string& cmd, int16_t showErrors) {
    int16_t err = 0;
    CommLibrary::SendCommand(std::string(cmd), err, showErrors);
    return err;
}
inline int16_t setIdn(int32_t idn, int32_t value, int16_t showErrors) {
    int16_t err = 0;
    CommLibrary::SetIDNValue(idn, int16_t{7}, value, err, showErrors);
    return err;
}
// The number of a text: its leading number, rounded half to even (0 when it has none).
inline int64_t number(const std::string& text) {
    return static_cast<int64_t>(vbrt::RoundHalfEven(vbrt::Val(text)));
}
inline QString q(const std::string& s) { return kit::fromCp1252(s); }

inline dialogs::Result box(const std::string& text, dialogs::Buttons buttons, dialogs::Icon icon,
                           const std::string& title) {
    return dialogs::messageBox(text, buttons, icon, title.empty() ? globals().gCaptionString : title);
}

} // namespace tunedeck::configurator::fb
