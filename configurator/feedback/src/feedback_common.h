// What the feedback screen's source files share: guarded statements and the drive calls in
// the forms the pages use (quiet reads, sends with or without boxes, SERCOS parameters).
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QString>

#include <cmath>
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
// Element 7 of a SERCOS parameter, errors not shown. The value is a number: a reply that is
// no number is a failed read.
inline std::optional<std::string> readIdn(int32_t idn) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, int16_t{7}, text, err, 0);
    if (err != 0 || !CommReplies::ParseVariableValue(vbrt::TrimAtNul(text))) return std::nullopt;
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
// The number of a text the user typed: its leading number, rounded half to even (0 when it
// has none). Replies of the drive go through replyNumber() instead.
inline int64_t number(const std::string& text) {
    return static_cast<int64_t>(vbrt::RoundHalfEven(vbrt::Val(text)));
}
// The number of a drive's reply, rounded half to even. A reply that is no number a drive
// variable holds ("abc", "12abc", "99999999999999999999") gives nothing: it is a failed read,
// never the leading number or the 0 its text would read as.
inline std::optional<int64_t> replyNumber(const std::string& reply) {
    const auto v = CommReplies::ParseVariableValue(vbrt::TrimAtNul(reply));
    if (!v) return std::nullopt;
    const double r = vbrt::RoundHalfEven(*v);
    if (std::fabs(r) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(r);
}
// A drive variable read as a number, errors not shown; nothing when the read failed or the
// reply is no number.
inline std::optional<int64_t> readNumber(const std::string& name) {
    const auto v = readValue(name);
    return v ? replyNumber(*v) : std::nullopt;
}
// Element 7 of a SERCOS parameter read as a number, errors not shown; nothing when the read
// failed or the reply is no number.
inline std::optional<int64_t> readIdnNumber(int32_t idn) {
    const auto v = readIdn(idn);
    return v ? replyNumber(*v) : std::nullopt;
}
inline QString q(const std::string& s) { return kit::fromCp1252(s); }

inline dialogs::Result box(const std::string& text, dialogs::Buttons buttons, dialogs::Icon icon,
                           const std::string& title) {
    return dialogs::messageBox(text, buttons, icon, title.empty() ? globals().gCaptionString : title);
}

} // namespace tunedeck::configurator::fb
