/*
 * Turns a text table, one record a line with fields parted by "|", into motor records held in
 * memory. The header line must come first; each motor line then fills a page of texts that
 * EncodeUserPage packs into a record. A line that breaks a rule ends the parse with false and its
 * line number in the error, and the records read before it stay in the vector.
 */
#include "motor/sample_table.h"

#include "motor/motor_page.h"
#include "platform/vbrt.h"

#include <optional>
#include <sstream>

namespace tunedeck::configurator::motor {

namespace {
// Fields 0 to 2 are name, description and motor type, 3 to 17 are rows 1 to 15, and 18 to 27 the
// feedback options. The parser's fixed start at 18 depends on this split.
constexpr size_t kMotorFields = 3 + 15 + 10;

// A choice field (motor type, encoder option, Hall option): a whole number from 0 to
// `highest`; anything else is no choice (a number beyond 16 bits must not reach the record).
std::optional<int16_t> choice(const std::string& text, int highest) {
    const double v = vbrt::Val(text);
    // The range is tested before the cast, so the cast cannot overflow. With a highest of 3, "2.5"
    // is refused because 2.5 differs from 2.
    if (!(v >= 0 && v <= highest) || v != static_cast<int>(v)) return std::nullopt;
    return static_cast<int16_t>(v);
}
}

bool ParseSampleTable(const std::string& text, std::vector<MotorRecord>& records, std::string& error) {
    records.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    MotorRecord buffer;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank test comes first, so line[0] exists when it is looked at.
        if (vbrt::Trim(line).empty() || line[0] == '#') continue;
        std::vector<std::string> f = vbrt::Split(line, "|");
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (f[0] == "HEADER") {
            if (f.size() != 3) return fail("a header has a name and a description");
            if (!records.empty()) return fail("the header must be the first record");
            MotorRecord h;
            h.setModelName(vbrt::UCase(f[1]));
            h.setDescription(f[2]);
            records.push_back(h);
            // Later lines are encoded over this buffer, which starts as a copy of the header.
            buffer = h;
            continue;
        }
        if (records.empty()) return fail("the first record must be the header");
        if (f.size() != kMotorFields)
            return fail("a motor has " + std::to_string(kMotorFields) + " fields, not " + std::to_string(f.size()));
        UserPage page;
        page.cells[kRowModel] = f[0];
        page.modelDesc = f[1];
        const auto motorType = choice(f[2], 3);
        if (!motorType) return fail("the motor type is not 0 to 3: " + f[2]);
        page.motorType = *motorType;
        // Row 0, the name, came from field 0, so row 1 reads field 3.
        for (int r = 1; r < kUserRows; ++r) page.cells[static_cast<size_t>(r)] = f[static_cast<size_t>(2 + r)];
        size_t i = 18;
        const auto encType = choice(f[i], 9);
        if (!encType) return fail("the encoder option is not 0 to 9: " + f[i]);
        page.fb.encType = *encType;
        ++i;
        page.fb.encRes = f[i++];
        page.fb.encOff = f[i++];
        page.fb.encMult = f[i++];
        page.fb.encPitch = f[i++];
        for (auto& h : page.fb.hall) {
            const auto hall = choice(f[i], 1);
            if (!hall) return fail("a Hall option is not 0 or 1: " + f[i]);
            h = *hall;
            ++i;
        }
        page.fb.resPoles = f[i++];
        page.fb.phase = f[i++];
        EncodeUserPage(page, buffer);
        records.push_back(buffer);
    }
    if (records.empty()) {
        error = "the table holds no header";
        return false;
    }
    return true;
}

} // namespace tunedeck::configurator::motor
