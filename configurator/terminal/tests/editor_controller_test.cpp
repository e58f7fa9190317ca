// Receiving all variables from axes behind a controller: the controller's version lines and
// its DUMP listing, on the SERCOS and the VLSC road.
#include "terminal/editor_transfer.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator::test {
namespace {

using namespace std::chrono_literals;

class EditorControllerTest : public testkit::ScreenFixture {
protected:
    clock::VirtualClock vclock{true, 400ms};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim controller;
    ScopedVqApi scopedApi{controller.api()};

    void SetUp() override {
        ScreenFixture::SetUp();
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gCurrentAxisName = "A1";
        g.gCommMode = kOnLine;
        g.gProductName = "Veltra";
        g.gVersionText = "3.0";
    }
};

TEST_F(EditorControllerTest, ReceiveOnSercosAndVlscAxes) {
    const terminal::Stamp stamp{2026, 12, 14, 21, 5, 9};
    struct Row {
        std::string ver, lines;
    } rows[] = {
        {"MC 4.2", ""},
        {"  MC 4.2 \nrest", "; MC 4.2\r\n"},
        {"MC 4.2\r\nKernel 7\n", "; MC 4.2\r\n; Kernel 7\r\n"},
    };
    for (int16_t kind : {kSercosDrive, kVlscAxis}) {
        for (const auto& r : rows) {
            g.gControllerType = kind;
            controller.commands.clear();
            controller.values["ver"] = r.ver;
            controller.answers["DUMP"] = "A1.KP=1\r\nA1.KI=2\r\n";
            terminal::EditorTransfer t(g, {});
            const auto got = t.receive(stamp);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->text, "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n" + r.lines +
                                     "; TUNEDECK version 3.0\r\n; 12-14-2026  21:05:09\r\n; \r\n"
                                     "A1.KP=1\r\nA1.KI=2\r\n");
            EXPECT_EQ(controller.commands, (std::vector<std::string>{"?ver", "DUMP"}));
        }
    }
    // A refused DUMP leaves the editor as it is.
    controller.refused["DUMP"] = "Busy";
    terminal::EditorTransfer t(g, {});
    EXPECT_FALSE(t.receive(stamp));
    EXPECT_FALSE(boxes().empty());
}

}  // namespace
}  // namespace tunedeck::configurator::test
