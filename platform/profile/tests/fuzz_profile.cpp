// Arbitrary bytes as an INI file: parsing never crashes, the unchanged file serialises to
// the very same bytes, and every section and key found can be read, set, read back and
// removed without disturbing the lines around it.
#include "platform/profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using tunedeck::profile::Document;

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Document doc = Document::parse(bytes);
    check(doc.serialize() == bytes);

    for (const std::string& section : doc.sections()) {
        check(doc.hasSection(section));
        for (const auto& [key, value] : doc.entries(section)) {
            auto got = doc.get(section, key);
            check(got && *got == value);
        }
    }

    // Set a key of the first section (or a new one), read it back, then remove it.
    auto sections = doc.sections();
    std::string section = sections.empty() ? std::string("Fuzz") : sections.front();
    bool validSection = section.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (validSection) {
        Document copy = doc;
        auto keys = copy.keys(section);
        std::string key = keys.empty() ? std::string("fuzzkey") : keys.back();
        if (copy.set(section, key, "v a l")) {
            std::string written = copy.serialize();
            Document again = Document::parse(written);
            auto got = again.get(section, key);
            check(got && *got == "v a l");
            check(again.serialize() == written);
            check(again.removeKey(section, key));
            check(!again.get(section, key));
        }
        Document removed = doc;
        removed.removeSection(section);
        check(!removed.hasSection(section));
    }
    return 0;
}
