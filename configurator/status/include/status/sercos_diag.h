// The seven SERCOS diagnostic tables of the SERCOS drive status screen: which IDN each shows,
// its rows (live bits and reserved ranges) and how a reply becomes the value label and the
// row states. No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::status {

struct DiagRow {
    int firstBit;
    int lastBit;              // == firstBit for a single bit
    const char* description;  // begins with one blank
    bool live;                // false: a reserved row, its label keeps "N/A"
};

struct DiagTable {
    int page;                 // 0, 1 or 2
    const char* title;
    const char* idnLabel;
    int idn;
    const char* valueLabel;   // control name
    const char* statusArray;  // control array name
    uint32_t yesColor;        // 0x00BBGGRR
    std::vector<DiagRow> rows;
    bool isLive(int bit) const;
};

inline constexpr uint32_t kDiagRed = 0x0000FF;
inline constexpr uint32_t kDiagYellow = 0x00FFFF;
inline constexpr uint32_t kDiagGreen = 0x00FF00;
inline constexpr uint32_t kDiagWhite = 0xFFFFFF;

// The tables in screen order: IDN 11, 12, 13 (page 0), 129, 181, 182 (page 1), 14 (page 2).
const std::vector<DiagTable>& diagnosticTables();

// The row label of the bit column: "LSB0", "1", "2-5".
std::string bitColumnText(const DiagRow& row);

// One table decoded from a reply text. Not Available: the value label says so and the rows
// keep what they show (states all empty).
struct DiagDecode {
    std::string valueText;
    std::array<std::optional<bool>, 16> state;  // set for live bits only
    bool read = false;                          // the reply was a diagnostic word
};
DiagDecode decodeDiagnostic(const DiagTable& table, std::string_view reply);

inline constexpr const char* kNotAvailable = "Not Available";

}  // namespace tunedeck::status
