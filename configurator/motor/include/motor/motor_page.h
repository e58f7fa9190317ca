// What the motor screen's two pages show, as plain texts and option indexes, and the rules
// that turn a record into those texts (decode) and the user page back into a record
// (encode). The screen copies its controls to and from these models.
#pragma once

#include "motor/motor_record.h"

#include <array>
#include <cstdint>
#include <string>

namespace tunedeck::configurator::motor {

// Captions of the motor-type options 0 to 3.
extern const std::array<const char*, 4> kMotorTypeCaptions;
constexpr int16_t kLinear = 2;

// The user grid's rows (the database grid's row is one more).
enum UserRow : int {
    kRowModel = 0, kRowPeak, kRowCont, kRowSpeed, kRowBemf, kRowBemfComp, kRowInertia,
    kRowLmin, kRowPoles, kRowGainP, kRowGainC, kRowGainZ, kRowTAdvP, kRowTAdvC, kRowVAdvF,
    kRowVAdvH, kUserRows
};
constexpr int kDatabaseRows = kUserRows + 1;   // row 0 there is the motor type
// The grids' row captions as shown, by database row ("Motor Type ", "Motor Model ", ...).
extern const std::array<const char*, kDatabaseRows> kRowCaptions;

// The feedback tab's texts and options, the same on both pages.
struct FeedbackTexts {
    int16_t encType = 0;                 // selected encoder option 0..9
    std::array<bool, 10> encEnabled{true, true, true, true, true, true, true, true, true, true};
    std::string encRes, encOff, encMult, encPitch;
    std::string resPoles, phase;
    std::array<int16_t, 3> hall{0, 0, 0};  // A, B, C: 0 "Normal", 1 "Invert"
    bool operator==(const FeedbackTexts&) const = default;
};

// The user page (grid flxUMotor column 1, rows 0..15).
struct UserPage {
    std::array<std::string, kUserRows> cells{};
    std::string modelDesc;    // txtUModelDesc
    std::string familyDesc;   // txtUFamilyDesc
    int16_t motorType = 0;    // selected optUMotorType
    FeedbackTexts fb;
    bool operator==(const UserPage&) const = default;
};

// The database page (grid flxMotor column 1, rows 0..16).
struct DatabasePage {
    std::array<std::string, kDatabaseRows> cells{};
    std::string modelDesc;    // txtModelDesc
    std::string familyDesc;   // txtFamilyDesc
    int16_t motorType = 0;    // selected optMotorType
    FeedbackTexts fb;
    bool operator==(const DatabasePage&) const = default;
};

// ---- encode ----
// Sets the buffer's fields from the user page: name, description, motor type, every
// numeric field (number read, factor, single-precision product, limited with a beep per
// limited value, halves to even), encoder and Hall options, RecordEnd. Other fields keep
// the buffer's bytes. A BEMF Comp% cell of exactly "N/A" or "0" becomes "50" first.
// With `rewriteCells` (Change) each cell and feedback box is rewritten with its value after
// the limiting and before the rounding, in the shown unit.
void EncodeUserPage(UserPage& page, MotorRecord& record, bool rewriteCells = false);

// ---- decode ----
void DecodeMotor(const MotorRecord& record, UserPage& page);
void DecodeMotor(const MotorRecord& record, DatabasePage& page);
// A header record: family description shown, everything else emptied, encoder option 0
// and the three "Normal" Hall options; the motor type stays.
void DecodeHeader(const MotorRecord& record, UserPage& page);
void DecodeHeader(const MotorRecord& record, DatabasePage& page);

// The gain at continuous current as shown (stored x 10): a stored value of 0 or outside
// the gains at peak and zero current is replaced by their midpoint.
std::string ShownGainC(const MotorRecord& record);

} // namespace tunedeck::configurator::motor
