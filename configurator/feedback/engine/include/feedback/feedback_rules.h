// The feedback screen's rules that need no window: which outer pages it offers, the dials'
// needle, the Hall text, the Auto-Config status reply, the MFBDIR patterns, the encoder types
// and the status texts. Table-tested; the screen binds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::feedback {

// ---- outer pages ----

struct FeedbackTabInput {
    int commMode = 0;        // 0 on-line
    int controllerType = 0;  // 0 serial drive, 1 SERCOS drive, 2 VLSC axis
    int feedbackType = 0;    // 0 resolver, 1 encoder, 2 sine encoder
    int firmware = 0;        // x 100
    int family = 0;
    int startMode = 0;       // 2 with "DEBUG" on the command line
};

enum class CurrentPageRule { Unchanged, EncoderUnlessAutoConfig };

struct FeedbackTabs {
    std::array<bool, 4> hidden{};      // pages 0 resolver, 1 encoder, 2 Auto-Config, 3 MFBDIR
    int tabsPerRow = 2;
    bool captionResolver = false;      // page 0 "Resolver Zero and Display" (no accelerator)
    bool captionEncoder = false;       // page 1 "Encoder Init and Display"
    CurrentPageRule current = CurrentPageRule::Unchanged;
    bool tabStop = true;
    // On-line with encoder feedback: the sine multiplier frame shown for a sine encoder only,
    // the resolution frame at the left edge.
    bool encoderFrames = false;
    bool showMsinint = false;
};

// Auto-Config is offered by serial drives from firmware 3.30.
bool autoConfigCapable(const FeedbackTabInput& in);
FeedbackTabs configureFeedbackTabs(const FeedbackTabInput& in);

// ---- live values ----

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
// The dial's needle end (twips) for a position reply: n = the reply rounded, degrees = n \ 182,
// θ = degrees × 3.14159 / 180 in single precision; end = centre − (cos θ, sin θ) × 1860.
Point needleEnd(Point centre, double reply);

// "HA HB HC" text: a serial drive's reply of at least three characters gives its first three
// characters, a shorter one nothing (the previous text stays); other kinds read the reply as a
// whole number and give its bits 4, 2, 1. A reply that is no Hall reading (a serial character
// other than 0 and 1, no whole number from 0 up) is a failed read: kHallsError.
inline constexpr const char* kHallsError = "Error";
std::optional<std::string> hallsText(int controllerType, std::string_view reply);

// lblEncInitS for an initialisation status (nullopt: the label stays).
std::optional<std::string> encInitStatusText(int controllerType, int status);

// lblRDRESVal on a controller axis: 1024 … 65536 give "10" … "16", anything else "N/A".
std::string resolutionBits(double rdres);

// ---- Auto-Config ----

struct AutoConfigStatus {
    int16_t word = 0;     // the status word (signed 16 bits)
    int phase = 0;        // 1 to 8
    std::string expected; // first value
    std::string actual;   // second value
};
// "H8003 3 1024 1000": nullopt when the reply does not parse (no "H" and four hexadecimal
// digits, a phase digit outside 1 to 8, or no blank at or after the ninth character).
std::optional<AutoConfigStatus> parseAutoConfigStatus(std::string_view reply);
// The pass bit of phase k (1 to 8).
int autoConfigPassBit(int phase);

// ---- motor feedback direction ----

// The start-up table: index MFBDIR, entry the 3-bit pattern (1 PFB, 2 PRD, 4 HALL inverted).
inline constexpr std::array<int16_t, 9> kMfbdirTable{0, 6, 1, 7, 4, 2, 5, 3, 0};
// The MFBDIR value whose pattern this is (0 when none).
int mfbdirFromPattern(const std::array<int16_t, 9>& table, int pattern);

// ---- encoder types ----

struct EncoderTypeRow {
    const char* caption;
    const char* description;
    const char* familyOneDescription;
};
// MENCTYPE 0 to 10.
const std::array<EncoderTypeRow, 11>& EncoderTypeNames();
// The description shown for a type (outside 0 to 10: type 0's).
std::string encoderTypeDescription(int type, bool familyOne);

} // namespace tunedeck::feedback

namespace tunedeck::feedback {

// Enable states of the encoder type options when the Enc Type page is shown. Options without
// a value keep their state.
struct EncoderTypeStateInput {
    int commMode = 0;
    int controllerType = 0;
    int family = 0;
    int amplifierType = 2;
    int firmware = 0;
    int feedbackType = 0;
};
struct EncoderTypeStates {
    std::array<std::optional<bool>, 11> enabled{};
    bool hideOption9 = false;
    bool sixStepCaption = false;  // option 10 reads "Six Step"
};
// `menctype`: on-line family-1 drives read MENCTYPE first (nullopt when that read failed).
EncoderTypeStates encoderTypeStates(const EncoderTypeStateInput& in, std::optional<int> menctype);

} // namespace tunedeck::feedback
