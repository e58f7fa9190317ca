/*
 * Describes seven 16-bit SERCOS diagnostic words as tables and decodes a drive's reply against
 * them. A table lists its bits in rows, a row covering one bit or a run of them and marked live or
 * not. decodeDiagnostic turns a reply into the binary digits to show and the state of the live
 * bits, asking isLive for each bit, while bitColumnText labels the rows. Nothing here talks to the
 * drive; the caller passes in the reply.
 */
#include "status/sercos_diag.h"

#include "comm/replies.h"
#include "platform/vbrt.h"

namespace tunedeck::status {

// The first row whose range holds the bit decides, so the ranges of a table should not overlap. A
// bit that no row covers counts as not live.
bool DiagTable::isLive(int bit) const {
    for (const DiagRow& row : rows)
        if (bit >= row.firstBit && bit <= row.lastBit) return row.live;
    return false;
}

// The tables are built on the first call and live until the program ends, so callers may keep
// references to them.
const std::vector<DiagTable>& diagnosticTables() {
    // In each table the rows run from bit 0 to bit 15 without a gap. A run of reserved bits is one
    // row, such as 3 to 14 in C2D, and has live set to false.
    static const std::vector<DiagTable> tables = {
        {0, "Class 1 Diagnostic (C1D)", "Fault Status - IDN 11", 11, "lblC1DBits", "lblC1D", kDiagRed,
         {{0, 0, " Overload fault", true},
          {1, 1, " Amplifier over temp fault", true},
          {2, 2, " Motor over temp fault", true},
          {3, 3, " Reserved", false},
          {4, 4, " Analog supply fault", true},
          {5, 5, " Feedback loss fault", true},
          {6, 6, " Commutation fault", true},
          {7, 7, " Over current fault", true},
          {8, 8, " Over voltage fault", true},
          {9, 9, " Under voltage", true},
          {10, 10, " Reserved", false},
          {11, 11, " Excessive position deviation", true},
          {12, 12, " Communication interface fault", true},
          {13, 13, " Software limit switch fault", true},
          {14, 14, " Reserved", false},
          {15, 15, " Manufacturer faults (see MC1D)", true}}},
        {0, "Class 2 Diagnostic (C2D)", "Warnings - IDN 12", 12, "lblC2DBits", "lblC2D", kDiagYellow,
         {{0, 0, " Overload warning", true},
          {1, 1, " Reserved", false},
          {2, 2, " Motor over temp warning", true},
          {3, 14, " Reserved", false},
          {15, 15, " Manufact. warnings (see MC2D)", true}}},
        {0, "Class 3 Diagnostic (C3D)", "Status - IDN 13", 13, "lblC3DBits", "lblC3D", kDiagGreen,
         {{0, 0, " Reserved", false},
          {1, 1, " Velocity feedback = 0", true},
          {2, 5, " Reserved", false},
          {6, 6, " In position", true},
          {7, 14, " Reserved", false},
          {15, 15, " Manufact. status (see MC3D)", true}}},
        {1, "Manufacturer Class 1 Diagnostic (MC1D)", "Manufacturer-Defined Fault Status - IDN 129", 129,
         "lblMC1DBits", "lblMC1D", kDiagRed,
         {{0, 0, " Non-volatile data memory fault", true},
          {1, 1, " Non-volatile data mem.checksum", true},
          {2, 7, " Reserved", false},
          {8, 8, " Invalid drive/motor configuration", true},
          {9, 9, " Motor overspeed fault", true},
          {10, 11, " Reserved", false},
          {12, 12, " Synch bit did not toggle", true},
          {13, 13, " Premature synch bit change", true},
          {14, 14, " External communications fault", true},
          {15, 15, " Internal firmware fault", true}}},
        {1, "Manufacturer Class 2 Diagnostic (MC2D)", "Manufacturer Defined Warnings - IDN 181", 181,
         "lblMC2DBits", "lblMC2D", kDiagYellow,
         {{0, 0, " Hardware CW limit switch", true},
          {1, 1, " Hardware CCW limit switch", true},
          {2, 2, " HW CW limit sw dis/not routed", true},
          {3, 3, " HW CCW limit sw dis/not routed", true},
          {4, 4, " Invalid velocity controller", true},
          {5, 5, " Uninitialized encoder", true},
          {6, 12, " Reserved", false},
          {13, 13, " PLL unlocked", true},
          {14, 14, " AT telegram processing over-run", true},
          {15, 15, " MDT telegram process. over-run", true}}},
        {1, "Manufacturer Class 3 Diagnostic (MC3D)", "Manufacturer Defined Status - IDN 182", 182,
         "lblMC3DBits", "lblMC3D", kDiagGreen,
         {{0, 0, " Hold mode active", true}, {1, 15, " Reserved", false}}},
        {2, "Interface Status", "IDN 14", 14, "lblCommStatusBits", "lblCommStatus", kDiagYellow,
         {{0, 0, " Communication Phase Bit 0", true},
          {1, 1, " Communication Phase Bit 1", true},
          {2, 2, " Communication Phase Bit 2", true},
          {3, 3, " MST failure", true},
          {4, 4, " MDT failure", true},
          {5, 5, " Invalid phase (CP>4)", true},
          {6, 6, " Error during phase advance", true},
          {7, 7, " Error during phase regression", true},
          {8, 8, " Phase switch without proper ack", true},
          {9, 9, " Switching to unitialized opmode", true},
          {10, 15, " Reserved", false}}},
    };
    return tables;
}

// Bit 0 alone gives LSB0, another single bit gives its number, such as 7, and a run gives both
// ends, such as 3-14.
std::string bitColumnText(const DiagRow& row) {
    if (row.firstBit == 0 && row.lastBit == 0) return "LSB0";
    if (row.firstBit == row.lastBit) return std::to_string(row.firstBit);
    return std::to_string(row.firstBit) + "-" + std::to_string(row.lastBit);
}

// Sets read to true only when the reply held a usable number. Otherwise the value text ends in
// kNotAvailable and the states keep their defaults, so check read before using them.
DiagDecode decodeDiagnostic(const DiagTable& table, std::string_view reply) {
    DiagDecode out;
    out.valueText = "Value:  ";
    // A reply that is no number, or one beyond the 32 bits of a diagnostic word, is a failed
    // read: no row has a state from it.
    const auto value = reply == kNotAvailable ? std::nullopt : configurator::CommReplies::ParseVariableValue(reply);
    const auto whole = value ? vbrt::tryCLng(*value) : std::nullopt;
    if (!whole) {
        out.valueText += kNotAvailable;
        return out;
    }
    out.read = true;
    // The cast to unsigned keeps the bit pattern of a negative reply: -32768 has bit 15 set and
    // bits 0 to 14 clear.
    const uint32_t number = static_cast<uint32_t>(*whole);
    // Goes from bit 15 down so that the digits read with the highest bit on the left. A reply of
    // 2049 gives 0000100000000001, and in the C1D table that is bits 11 and 0. Bits above 15 are
    // left out.
    for (int bit = 15; bit >= 0; --bit) {
        const bool set = (number >> bit) & 1u;
        out.valueText += set ? '1' : '0';
        // A reserved bit still shows in the digits, but gets no state that could light its row.
        if (table.isLive(bit)) out.state[static_cast<std::size_t>(bit)] = set;
    }
    return out;
}

}  // namespace tunedeck::status
