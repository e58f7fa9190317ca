/*
 * Checks the choices both command screens offer and the texts they send: input functions by
 * firmware and device kind, homing types with their offset, the homing state label and the profile
 * mode. Many cases come in pairs on either side of a limit or with only the screen changed, so a
 * failure points to the rule that moved. Values are checked on the way out and on the way back.
 * The tests share no state and need no drive.
 */
#include "motion/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::motion {
namespace {

using S = CommandScreen;

// Reduces rows to their modes in list order, so that one vector comparison covers both content and
// order.
std::vector<int> modes(const std::vector<InputFunctionRow>& rows) {
    std::vector<int> m;
    for (const auto& r : rows) m.push_back(r.Mode);
    return m;
}

TEST(CommandScreenSettings, InputFunctionListsByScreenFirmwareAndKind) {
    struct Case {
        S screen;
        int kind;
        double firmware;
        std::vector<int> modes;
    };
    // Modes 11 and 16 are missing because the common table has no such rows; 16 appears only for
    // kind 2 on the Generator.
    const std::vector<int> all18 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 17, 18, 19};
    std::vector<int> all19 = all18;
    all19.push_back(20);
    // The firmware values sit on both sides of each step: 340 brings mode 20 and 339 does not, 309
    // leaves only the functions available from 210, and 209 leaves none. In the kind 2 list, 16
    // comes before 10 because Capture takes over the place of Gear B Input.
    const Case cases[] = {
        {S::Generator, 0, 340, all19},
        {S::Generator, 1, 350, all19},
        {S::Generator, 0, 339, all18},
        {S::Input, 0, 350, all18},
        {S::Input, 0, 310, all18},
        {S::Generator, 0, 309, {0, 1, 2, 3, 4, 5, 6, 17, 19}},
        {S::Input, 2, 210, {0, 1, 2, 3, 4, 5, 6, 17, 19}},
        {S::Generator, 0, 209, {}},
        {S::Generator, 2, 310, {1, 2, 16, 10}},
        {S::Generator, 2, 309, {1, 2}},
        {S::Input, 2, 350, all18},  // no device-kind rule on the command-input screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.screen)) + "/" + std::to_string(c.kind) + "/" + std::to_string(c.firmware));
        EXPECT_EQ(modes(InputModeEntries(c.screen, c.kind, c.firmware)), c.modes);
    }
    // Index 2 counts in the filtered list, after modes 1 and 2. "Capture" has 7 characters, so 21
    // blanks follow it.
    const auto vlsc = InputModeEntries(S::Generator, 2, 350);
    EXPECT_EQ(vlsc[2].Text, "Capture                     ");
    for (const auto& r : CommandScreenInputFunctions(S::Generator, 0)) EXPECT_EQ(r.Text.size(), 28u) << r.Text;
    EXPECT_EQ(CommandScreenInputFunctions(S::Generator, 0).back().Text, "Switch from OPMODE 1 TO 4   ");
    // The blank before the number stays on both screens; the "=" belongs to the Generator alone.
    EXPECT_EQ(InputModeCommand(S::Generator, 2, 16), "IN2MODE= 16");
    EXPECT_EQ(InputModeCommand(S::Generator, 1, 5), "IN1MODE= 5");
    EXPECT_EQ(InputModeCommand(S::Input, 3, 0), "IN3MODE 0");
}

TEST(CommandScreenSettings, HomingTypesAndTheirTexts) {
    EXPECT_EQ(HomeTypeCaption(0), "Type 0: Homing with home switch and marker");
    EXPECT_EQ(HomeTypeCaption(7), "Type 7: Same as Type 1, but searches for home every time");
    EXPECT_EQ(HomeTypeCommand(3), "HOMETYPE= 3");
    EXPECT_EQ(HomeTypeCommand(53), "HOMETYPE= 53");
    struct Value {
        S screen;
        int option;
        int16_t noNormalize;
        bool analog;
        int value;
        const char* tip;
    };
    // Only the Input screen with its analog frame shown adds the offset to the value, 3 + 50 = 53.
    // The Generator ignores both the normalize choice and the frame.
    const Value values[] = {
        {S::Generator, 3, 1, true, 3, "HOMETYPE=3"},
        {S::Input, 3, 1, true, 53, "Set HOMETYPE= 53"},
        {S::Input, 2, 1, false, 2, "Set HOMETYPE= 52"},  // the tip follows the choice, the write the frame
        {S::Input, 2, 0, true, 2, "Set HOMETYPE= 2"},
    };
    for (const auto& v : values) {
        EXPECT_EQ(HomeTypeValue(v.screen, v.option, v.noNormalize, v.analog), v.value);
        EXPECT_EQ(HomeTypeTip(v.screen, v.option, v.noNormalize), v.tip);
    }
    struct Drive {
        S screen;
        int value;
        std::optional<int> option, normalize;
    };
    // An unset option means no button matches the value. On the Generator normalize stays unset
    // too, which differs from the 0 that the Input screen reports for values below 50.
    const Drive drives[] = {
        {S::Generator, 3, 3, std::nullopt}, {S::Generator, 53, std::nullopt, std::nullopt},
        {S::Input, 53, 3, 1},               {S::Input, 3, 3, 0},
        {S::Input, 58, std::nullopt, 1},    {S::Generator, 8, std::nullopt, std::nullopt},
    };
    for (const auto& d : drives) {
        const auto shown = HomeTypeFromDrive(d.screen, d.value);
        EXPECT_EQ(shown.option, d.option) << d.value;
        EXPECT_EQ(shown.normalize, d.normalize) << d.value;
    }
    EXPECT_EQ(HomingVelocityVariable(S::Generator, 0), "HOMESPD");
    EXPECT_EQ(HomingVelocityVariable(S::Generator, 1), "HOMEVELOCITY");
    EXPECT_EQ(HomingVelocityVariable(S::Generator, 2), "HOMEVELOCITY");
    EXPECT_EQ(HomingVelocityVariable(S::Input, 1), "HOMESPD");
    // An empty list means that no type is disabled, as for kind 0 on the Generator and on the
    // Input screen.
    EXPECT_EQ(HomeTypesDisabledAtLoad(S::Generator, 0), std::vector<int>{});
    EXPECT_EQ(HomeTypesDisabledAtLoad(S::Generator, 1), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(HomeTypesDisabledAtLoad(S::Generator, 2), (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(HomeTypesDisabledAtLoad(S::Input, 2), std::vector<int>{});
    EXPECT_EQ(HomeTypeHelpContext(S::Generator), 26870);
    EXPECT_EQ(HomeTypeHelpContext(S::Input), 27030);
}

TEST(CommandScreenSettings, HomingStateLabel) {
    const auto& t = HomeStateTexts();
    EXPECT_EQ(t[0], "No drive controlled homing has been initiated.");
    EXPECT_EQ(t[9], "");
    EXPECT_EQ(t[10], "Homing process is complete.");
    struct Case {
        const char* caption;
        const char* reply;
        std::optional<std::string> newCaption, tip;
    };
    // An empty caption and an unset one differ: state 9 has an empty text and clears the label,
    // while 12 and -1 have no text, so the label keeps its old caption and only the tip changes.
    const Case cases[] = {
        {"", "10", t[10], "HOMESTATE = 10"},
        {"Homing process is complete.", "10", std::nullopt, std::nullopt},  // unchanged: nothing
        {"Moving towards home.", "9", "", "HOMESTATE = 9"},
        {"Moving towards home.", "12", std::nullopt, "HOMESTATE = 12"},
        {"Moving towards home.", "-1", std::nullopt, "HOMESTATE =-1"},
        {"", "0", t[0], "HOMESTATE = 0"},
    };
    for (const auto& c : cases) {
        const auto shown = HomeStateDisplay(c.caption, c.reply);
        EXPECT_EQ(shown.caption, c.newCaption) << c.reply;
        EXPECT_EQ(shown.tip, c.tip) << c.reply;
    }
}

TEST(CommandScreenSettings, ProfileCommandAndReadBack) {
    EXPECT_EQ(ProfileCommand(S::Generator, 2), "PROFMODE=2");
    EXPECT_EQ(ProfileCommand(S::Input, 2), "PROFMODE 2");
    EXPECT_EQ(ProfileCommand(S::Input, 0), "PROFMODE 0");
    struct Case {
        const char* reply;
        int option;
    };
    // "2.4" is rounded before it is compared and selects 2; an empty reply reads as 0.
    for (const auto& c : {Case{"1", 1}, Case{"2", 2}, Case{"0", 0}, Case{"3", 0}, Case{"", 0}, Case{"2.4", 2}})
        EXPECT_EQ(ProfileOption(c.reply), c.option) << c.reply;
}

} // namespace
} // namespace tunedeck::configurator::motion
