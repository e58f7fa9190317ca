// The 256-byte record of the motor database files (*.QFM) and its byte layout.
//
// A file is a plain run of records with no header and no gaps; record 1 is the family's
// header record (name and description only), records 2 and on are motors. Integers are
// little-endian two's complement; texts are Windows-1252 bytes, padded with blanks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tunedeck::configurator::motor {

constexpr int kRecordSize = 256;
constexpr int kModelNameWidth = 25;
constexpr int kDescriptionWidth = 50;
constexpr int kFillerWidth = 67;
// Record numbers are 16-bit: a file holds at most this many.
constexpr int kMaxRecords = 32767;

struct MotorRecord {
    std::string ModelName = std::string(kModelNameWidth, ' ');      // always 25 bytes
    std::string Description = std::string(kDescriptionWidth, ' ');  // always 50 bytes
    int16_t MOTORTYPE = 0;
    int16_t MIPEAK = 0;
    int16_t MICONT = 0;
    int32_t MSPEED = 0;
    int16_t MBEMF = 0;
    int16_t MBEMFCOMP = 0;
    int32_t MJ = 0;
    int32_t MLMIN = 0;
    int16_t MPOLES = 0;
    int16_t MENCTYPE = 0;
    int32_t MENCRES = 0;
    int32_t MENCOFF = 0;
    int32_t MSININT = 0;
    int16_t MHINVA = 0;
    int16_t MHINVB = 0;
    int16_t MHINVC = 0;
    int16_t Spare1 = 0;
    int16_t MRESPOLES = 0;
    int16_t MPHASE = 0;
    int16_t Spare2 = 0;
    int16_t Spare3 = 0;
    int16_t Spare4 = 0;
    int16_t MLGAINP = 0;
    int16_t MLGAINZ = 0;
    int16_t MLGAINC = 0;
    int16_t Spare5 = 0;
    int16_t Spare6 = 0;
    int16_t MTANGLP = 0;
    int16_t MTANGLC = 0;
    int16_t MVANGLF = 0;
    int16_t MVANGLH = 0;
    int32_t MPITCH = 0;
    int16_t Spare7 = 0;
    int32_t Spare8 = 0;
    int16_t Spare9 = 0;
    int16_t Spare10 = 0;
    int16_t Spare11 = 0;
    int16_t Spare12 = 0;
    int32_t Spare13 = 0;
    int32_t Spare14 = 0;
    int32_t Spare15 = 0;
    int32_t Spare16 = 0;
    int16_t Spare17 = 0;
    int16_t Spare18 = 0;
    std::array<char, kFillerWidth> Filler = filledWithBlanks();
    std::array<char, 2> RecordEnd{'\r', '\n'};

    using Bytes = std::array<uint8_t, kRecordSize>;

    // The record as stored (RecordEnd as it stands) / read from its stored bytes.
    void encode(uint8_t* out) const;
    Bytes encode() const;
    static MotorRecord decode(const uint8_t* bytes);

    // Left-aligned, padded with blanks or cut to the field width.
    void setModelName(std::string_view text);
    void setDescription(std::string_view text);

    bool operator==(const MotorRecord&) const = default;

private:
    static std::array<char, kFillerWidth> filledWithBlanks() {
        std::array<char, kFillerWidth> a{};
        a.fill(' ');
        return a;
    }
};

// The text padded with blanks or cut to `width` bytes.
std::string PadOrCut(std::string_view text, size_t width);

} // namespace tunedeck::configurator::motor
