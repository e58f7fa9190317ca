#include "kit/typed_number.h"

#include "kit/text.h"
#include "platform/dialogs.h"

#include <QLineEdit>

#include <cmath>
#include <cstdlib>

namespace tunedeck::kit {

std::optional<double> typedNumber(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && digit(text[i]); ++i) ++digits;
    if (digits == 0 || digits > 40) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && digit(text[i])) ++i, ++exponent;
        if (exponent == 0 || exponent > 3) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The C locale's reader on a copy that holds only the checked characters.
    const std::string checked(text);
    const double v = std::strtod(checked.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> takeTypedNumber(QLineEdit& box, const std::string& what, const std::string& title) {
    if (const auto v = typedNumber(toCp1252(box.text()))) return v;
    dialogs::messageBox(what + " must be a number.", dialogs::Buttons::OK, dialogs::Icon::Exclamation, title);
    box.setFocus();
    box.selectAll();
    return std::nullopt;
}

} // namespace tunedeck::kit
