// What the velocity screen's page handlers share: guarded statements, silent reads and the
// one conversion of device text to a control's text.
#pragma once

#include "comm/comm_library.h"
#include "platform/vbrt.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tunedeck::configurator::velocity_pages {

// Page handlers run every statement guarded: a failing one is skipped and the next runs.
inline void step(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const std::exception&) {
    }
}

// A read with errors not shown; nothing when it failed.
inline std::optional<std::string> readValue(const std::string& name) {
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue(std::string(name), value, err, 0);
    if (err != 0) return std::nullopt;
    return value;
}

inline QString q(const std::string& s) { return QString::fromStdString(vbrt::Cp1252ToUtf8(s)); }

} // namespace tunedeck::configurator::velocity_pages
