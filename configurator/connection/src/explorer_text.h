// Text helpers the Device Explorer's files share: node tags and keys read the way the tree's
// readers read them.
#pragma once

#include <QString>

#include <cctype>
#include <string>

namespace tunedeck::configurator {

namespace explorer {

constexpr const char* kCr = "\r";
constexpr const char* kQ = "\"";

inline std::string trimAtNul(const char* buffer, size_t length) {
    size_t n = 0;
    while (n < length && buffer[n]) ++n;
    return std::string(buffer, n);
}

// The numeric value of a text's leading digits (after blanks); 0 when there are none.
inline long leadingNumber(const std::string& s, size_t from = 0) {
    size_t i = from;
    while (i < s.size() && s[i] == ' ') ++i;
    long v = 0;
    bool any = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i] - '0');
        if (v > 1000000000L) break;
        ++i;
        any = true;
    }
    return any ? v : 0;
}

// A tag character read as a number: a non-digit reads as 0.
inline int digitAt(const QString& tag, int index) {
    if (index >= tag.size()) return 0;
    QChar c = tag.at(index);
    return c.isDigit() ? c.digitValue() : 0;
}

inline std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string str(const QString& s) { return s.toStdString(); }

// The whole port number of a "COM<p>" text (COM12 gives 12), 0 when there is none.
inline int portNumber(const std::string& name) {
    if (upper(name.substr(0, 3)) != "COM") return 0;
    return static_cast<int>(leadingNumber(name, 3));
}

// The Ethernet address descriptor in a controller's text: from the first "SN:" to the end,
// else from the first "IP:" to the end; empty when the text holds neither.
inline std::string ethernetDescriptor(const std::string& text) {
    auto p = text.find("SN:");
    if (p == std::string::npos) p = text.find("IP:");
    return p == std::string::npos ? std::string() : text.substr(p);
}

} // namespace explorer

} // namespace tunedeck::configurator
