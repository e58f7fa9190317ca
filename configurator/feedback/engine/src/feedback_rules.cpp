/*
 * Works out what the feedback screen should show from plain inputs such as mode, controller type,
 * firmware and family, and turns raw drive replies into texts, numbers and a needle position. The
 * functions hold no changing state, so a result depends on the arguments and on constant tables
 * alone. Replies that cannot be read come back as an empty optional or an error text, so a caller
 * must handle both. Within the tab and encoder-type rules later assignments override earlier ones,
 * so the order of the steps is part of the rule.
 */
#include "feedback/feedback_rules.h"

#include "platform/vbrt.h"

#include <cctype>
#include <cmath>

namespace tunedeck::feedback {

// Firmware is an integer in hundredths, so 330 is version 3.30. Both conditions must hold: a newer
// firmware on another controller type is still not capable.
bool autoConfigCapable(const FeedbackTabInput& in) { return in.firmware >= 330 && in.controllerType == 0; }

FeedbackTabs configureFeedbackTabs(const FeedbackTabInput& in) {
    FeedbackTabs t;
    const bool capable = autoConfigCapable(in);
    const bool debug = in.startMode == 2;
    // Resets all four flags before revealing the listed pages, so it has to run before any single
    // page is switched. Page numbers must lie in 0 to 3 because they index the array directly.
    auto show = [&](std::initializer_list<int> pages) {
        t.hidden = {true, true, true, true};
        for (int p : pages) t.hidden[size_t(p)] = false;
    };
    // The Auto-Config page only with the command-line switch; the strip then has one tab more.
    auto autoConfigBySwitch = [&] {
        t.hidden[2] = !debug;
        // Adds to the count already stored, so each caller sets tabsPerRow first: 2 becomes 3, and
        // 3 becomes 4.
        if (debug) ++t.tabsPerRow;
    };
    if (in.commMode == 0) {
        if (in.feedbackType == 0) {
            show({0, 3});
            t.tabsPerRow = 2;
            if (capable) {
                autoConfigBySwitch();
                t.captionResolver = true;
            }
            t.tabStop = capable;
        } else if (in.feedbackType == 1 || in.feedbackType == 2) {
            show({1, 3});
            t.tabsPerRow = 2;
            if (capable) {
                autoConfigBySwitch();
                t.captionEncoder = true;
            }
            t.tabStop = capable;
            t.current = CurrentPageRule::EncoderUnlessAutoConfig;
            t.encoderFrames = true;
            t.showMsinint = in.feedbackType == 2;
            // Runs after the switch has been applied and takes its effect back: a capable drive in
            // debug mode has reached three tabs here and drops to the encoder page alone.
            if (in.family == 1) {
                t.tabsPerRow = 1;
                t.hidden[2] = true;
                t.hidden[3] = true;
            }
        } else {
            // A feedback kind other than 0, 1 or 2 gets both the resolver and the encoder page,
            // since neither can be ruled out.
            show({0, 1, 3});
            t.tabsPerRow = 3;
            if (capable) autoConfigBySwitch();
            t.captionResolver = t.captionEncoder = true;
            t.tabStop = true;
        }
    } else {
        show({0, 1});
        t.captionResolver = t.captionEncoder = true;
        // Controller type 1 is never capable, so it always falls through to the next branch, which
        // offers page 3 without the Auto-Config page and whatever the firmware.
        if (capable && in.family != 1) {
            t.hidden[3] = false;
            t.tabsPerRow = 3;
            autoConfigBySwitch();
        } else if (in.controllerType == 1) {
            t.hidden[3] = false;
            t.tabsPerRow = 3;
        } else {
            t.tabsPerRow = 2;
        }
        t.tabStop = true;
    }
    // Comes last so that it overrides every branch above, several of which reveal page 3 without
    // looking at the family. tabsPerRow is left as the branch set it.
    if (in.family == 1) t.hidden[3] = true;
    return t;
}

Point needleEnd(Point centre, double reply) {
    // Rounding happens before the division, so 181.5 becomes 182 and counts as one degree, while
    // 181 stays at zero.
    const auto n = static_cast<int64_t>(vbrt::RoundHalfEven(reply));
    // 16384 / 182 gives 90 and 65535 / 182 gives 360. Negative replies truncate toward zero, so
    // the needle does not move between -181 and 181.
    const int64_t degrees = n / 182;  // integer division truncates
    const float theta = static_cast<float>(static_cast<double>(degrees) * 3.14159 / 180.0);
    // Subtracting the cosine makes zero degrees point left, and because y grows downward,
    // subtracting the sine turns the needle up for positive angles. With centre (3000, 2000), 90
    // degrees ends at (3000, 140).
    const double x = centre.x - std::cos(static_cast<double>(theta)) * 1860.0;
    const double y = centre.y - std::sin(static_cast<double>(theta)) * 1860.0;
    return {static_cast<int>(vbrt::RoundHalfEven(x)), static_cast<int>(vbrt::RoundHalfEven(y))};
}

// Type 0 sends the three states as characters, other types as one number whose low bits hold them.
// An empty result means the type 0 reply was too short, while the error text means it was long
// enough but unreadable.
std::optional<std::string> hallsText(int controllerType, std::string_view reply) {
    auto hall = [](char c) { return c == '0' || c == '1'; };
    if (controllerType == 0) {
        // Guards the three index reads below. Characters after the third are ignored, so "0110"
        // reads as "0 1 1".
        if (reply.size() < 3) return std::nullopt;
        if (!hall(reply[0]) || !hall(reply[1]) || !hall(reply[2])) return std::string(kHallsError);
        return std::string{reply[0], ' ', reply[1], ' ', reply[2]};
    }
    // A whole number from 0 up, blanks and line ends around it (a decimal point with a
    // fraction of zeros allowed): anything else is a garbled reply, not the 0 it would read as.
    while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.front()))) reply.remove_prefix(1);
    while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.back()))) reply.remove_suffix(1);
    if (!reply.empty() && reply.front() == '+') reply.remove_prefix(1);
    const std::string_view whole = reply.substr(0, reply.find('.'));
    // The two sizes differ only when a point was found, which keeps the offset inside the text.
    // "5." therefore gives an empty fraction and is accepted.
    const std::string_view fraction = whole.size() < reply.size() ? reply.substr(whole.size() + 1) : std::string_view();
    auto digits = [](std::string_view t) {
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    // An empty text passes the digits check, so an empty whole part needs its own test. A minus
    // sign fails as a non-digit, and the nine-digit limit keeps the sum below far from overflow.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction) ||
        fraction.find_first_not_of('0') != std::string_view::npos)
        return std::string(kHallsError);
    int64_t n = 0;
    for (char c : whole) n = n * 10 + (c - '0');
    auto bit = [&](int64_t b) { return (n & b) ? '1' : '0'; };
    // The highest of the three bits is printed first and higher bits are dropped: 12 is binary
    // 1100, so only the 4 bit is seen and the text is "1 0 0".
    return std::string{bit(4), ' ', bit(2), ' ', bit(1)};
}

std::optional<std::string> encInitStatusText(int controllerType, int status) {
    const bool vlsc = controllerType == 2;
    switch (status) {
    case 0: return vlsc ? "Not running" : "No Init";
    case 1: return vlsc ? "Interupted" : "Start Init";
    case 2:
    case 3: return "Finished Init";
    case 7: return "Running";
    case 15: return "Error";
    // Codes without a text give no value, which lets the caller tell an unknown status from a
    // known one.
    default: return std::nullopt;
    }
}

std::string resolutionBits(double rdres) {
    // Powers of two are exact in a double, so plain equality is reliable: 16384 gives "14", while
    // 16000 matches nothing.
    for (int bits = 10; bits <= 16; ++bits)
        if (rdres == static_cast<double>(1 << bits)) return std::to_string(bits);
    return "N/A";
}

std::optional<AutoConfigStatus> parseAutoConfigStatus(std::string_view reply) {
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.remove_suffix(1);
    // Nine characters guarantee that the phase at index 6 and the search start at index 8 exist.
    // The size test comes first so that an empty reply is never indexed.
    if (reply.size() < 9 || reply[0] != 'H') return std::nullopt;
    int word = 0;
    for (size_t i = 1; i <= 4; ++i) {
        const char c = reply[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        word = word * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
    }
    const char p = reply[6];
    if (p < '1' || p > '8') return std::nullopt;
    // The first value starts at index 8 and ends at the next blank. Without that blank there is no
    // second value, so "H8003 3 1024" is refused.
    const size_t blank = reply.find(' ', 8);
    if (blank == std::string_view::npos) return std::nullopt;
    AutoConfigStatus s;
    // Four hex digits reach 0xFFFF, so the value is narrowed to 16 bits and reread as signed: FFFF
    // becomes -1 and 8003 becomes -32765.
    s.word = static_cast<int16_t>(static_cast<uint16_t>(word));
    s.phase = p - '0';
    s.expected = std::string(reply.substr(8, blank - 8));
    s.actual = std::string(reply.substr(blank + 1));
    return s;
}

int autoConfigPassBit(int phase) {
    // The masks are not a plain shift of the phase: phase 7 maps to 0x80 and phase 8 to 0x200, so
    // they have to be looked up.
    static constexpr int bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x200};
    return phase >= 1 && phase <= 8 ? bits[phase - 1] : 0;
}

// Only the first eight of the nine entries are searched and the first match wins. A pattern that
// is not found also yields 0, so callers cannot tell it from a match at index 0.
int mfbdirFromPattern(const std::array<int16_t, 9>& table, int pattern) {
    for (int k = 0; k <= 7; ++k)
        if (table[size_t(k)] == pattern) return k;
    return 0;
}

// The row position is the encoder type number, so rows must not be reordered. The last text of a
// row is the family 1 wording, which differs from the standard one for types 0, 6 and 10.
const std::array<EncoderTypeRow, 11>& EncoderTypeNames() {
    static const std::array<EncoderTypeRow, 11> rows{{
        {"A/B/Z/Halls", "Initialize using Enc Init tab", "A/B/Z/HALLS"},
        {"A/B/Z - w/Enc Start", "Initialize using Enc Start followed by Enc Init",
         "Initialize using Enc Start followed by Enc Init"},
        {"A/B/Z - on Enable", "Initialize by Enabling Drive", "Initialize by Enabling Drive"},
        {"A/B - w/Enc Start", "Initialize using Enc Start tab", "Initialize using Enc Start tab"},
        {"A/B - on Enable", "Initialize by Enabling Drive", "Initialize by Enabling Drive"},
        {"Halls only", "Reserved for Future Use", "Reserved for Future Use"},
        {"A/B/Halls", "Initialize using Enc Start tab", "A/B/HALLS"},
        {"Sine encoder - A/B/Z, C/D", "Initialize is Automatic on Power Up", "Initialize is Automatic on Power Up"},
        {"Sine encoder - A/B, C/D", "Initialize is Automatic on Power Up", "Initialize is Automatic on Power Up"},
        {"Endat Sine Encoder", "Initialize using Zero Button", "Initialize using Zero Button"},
        {"Stegmann", "Stegmann", "Six Step, HALLS only"},
    }};
    return rows;
}

std::string encoderTypeDescription(int type, bool familyOne) {
    if (type < 0 || type > 10) type = 0;
    const auto& row = EncoderTypeNames()[size_t(type)];
    // Type 0 outside the range keeps the standard text.
    return familyOne ? row.familyOneDescription : row.description;
}

// An entry that is never set stays empty, which is distinct from false: the rules make no
// statement about that option.
EncoderTypeStates encoderTypeStates(const EncoderTypeStateInput& in, std::optional<int> menctype) {
    EncoderTypeStates s;
    auto set = [&](std::initializer_list<int> options, bool on) {
        for (int o : options) s.enabled[size_t(o)] = on;
    };
    if (in.family == 1) {
        s.hideOption9 = true;
        set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false);
        if (in.commMode == 0) {
            s.sixStepCaption = true;
            // Without a type read, options 1 to 10 stay disabled and option 0 stays unset. A type
            // other than 0, 5, 6 or 10 ends the same way.
            if (!menctype) return s;
            if (*menctype == 0 || *menctype == 5 || *menctype == 6) {
                set({0, 5, 6}, true);
            } else if (*menctype == 10) {
                set({10}, true);
                set({6, 5, 0}, false);
            }
        } else {
            set({5, 6}, true);
        }
        return s;
    }
    // Returns before the firmware and controller rules, so neither can change the result for this
    // amplifier type.
    if (in.amplifierType == 1) {
        set({5, 6, 7, 8, 9}, false);
        set({2, 4}, true);
        return s;
    }
    if (in.firmware >= 340) {
        set({5, 6}, true);
        set({7, 8, 9, 10}, in.feedbackType == 2 || in.commMode != 0);
    } else if (in.firmware >= 310) {
        set({5}, false);
        set({6}, true);
        set({7, 8, 9}, false);
    } else {
        set({5, 6, 7, 8, 9}, false);
    }
    // Applied after the firmware rules on purpose: firmware 3.40 enables option 5, and a
    // controller type other than 0 turns it off again here.
    if (in.controllerType == 0)
        set({2, 4}, true);
    else
        set({2, 4, 5}, false);
    return s;
}

} // namespace tunedeck::feedback
