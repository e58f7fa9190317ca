// The parameter editor's receive from axes behind a controller, through the real device API
// library and a controller simulated on a card in this process: the controller's version
// lines frame its DUMP listing, on the SERCOS and the VLSC road.
// Before any Qt header: its "slots" keyword would rewrite this header's loops.
#include "testkit/card_road_fixture.h"

#include "terminal/frmEditor.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/dialogs.h"
#include "sim/controller_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using terminal_editor::frmEditor;

class EditorCardRoad : public testkit::CardRoadFixture {
protected:
    EditorCardRoad() : CardRoadFixture(false) {}
    void start(bool vlsc) {
        // A version of two lines and a rest without a line end.
        startAxis({.vlsc = vlsc, .version = std::string(vlsc ? "VLSC " : "") + "SIM 3.20\nKernel 7\nrest"});
        g.gProductName = "Veltra";
        g.gVersionText = "3.0";
        g.gEditorDocName = "<none>";
    }
};

TEST_F(EditorCardRoad, ReceiveFramesTheControllersDumpUnderItsVersionLines) {
    for (bool vlsc : {false, true}) {
        SCOPED_TRACE(vlsc ? "VLSC" : "SERCOS");
        start(vlsc);
        controller->execute("A1.acceleration=4321");
        const std::string dump = controller->execute("DUMP").at(0).text;
        transcript->clear();
        frmEditor e(ctx);
        e.load();
        e.pbtFile_Click(2);
        const std::string text = e.text();
        const std::string head = "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n; " +
                                 std::string(vlsc ? "VLSC " : "") + "SIM 3.20\r\n; Kernel 7\r\n; TUNEDECK version 3.0\r\n";
        EXPECT_EQ(text.substr(0, head.size()), head);
        // The listing follows the comment block as the device API delivers it (its line ends
        // in the box's form, the reply's last line end taken off by the API).
        const std::string box = [&] {
            std::string b;
            for (char c : dump) b += c == '\r' ? std::string() : std::string(1, c);
            while (!b.empty() && b.back() == '\n') b.pop_back();
            return b;
        }();
        std::string shown;
        for (char c : text) shown += c == '\r' ? std::string() : std::string(1, c);
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        EXPECT_EQ(shown.substr(shown.size() - box.size()), box);
        if (!vlsc) EXPECT_NE(text.find("\r\nA1.acceleration=4321\r\n"), std::string::npos);
        EXPECT_EQ(g.gEditorDocName, "from Veltra");
        const auto sent = transcript->lines();
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.end()), (std::vector<std::string>{"?ver", "DUMP"}));
        e.unload();
        road.close();
        ASSERT_EQ(openRoad(), 0u);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
