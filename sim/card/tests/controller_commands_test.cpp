#include <gtest/gtest.h>

#include "sim/controller_commands.h"

using namespace tunedeck::sim;

namespace {

using Texts = std::vector<ControllerText>;

ControllerText D(const std::string& t) { return {'D', t}; }
ControllerText E(const std::string& t) { return {'E', t}; }

struct Case {
    std::string command;
    Texts answer;
};

void runAll(ControllerCommands& c, const std::vector<Case>& cases) {
    for (const auto& k : cases) EXPECT_EQ(c.execute(k.command), k.answer) << k.command;
}

} // namespace

TEST(ControllerCommands, VersionAndControllerVariables) {
    ControllerSetup setup;
    setup.version = "VLMC 9.99";
    ControllerCommands c(setup);
    runAll(c, {
        {"?VER", {D("VLMC 9.99")}},
        {"  ?ver  ", {D("VLMC 9.99")}},
        {"sys.name=\"ABC\"", {}},
        {"?SYS.NAME", {D("ABC")}},
        {"speed = 12", {}},
        {"?speed", {D("12")}},
        {"?nosuch", {E("Error 102: Unknown variable")}},
        {"VER=1", {E("Error 104: Read only variable")}},
        {"a;b=1", {E("Error 105: Syntax error")}},
        {"?a b", {E("Error 105: Syntax error")}},
        {"FOO", {E("Error 101: Unknown command")}},
        {"", {}},
    });
    EXPECT_EQ(c.variable("sys.name"), "ABC");
}

TEST(ControllerCommands, DriveVariablesThroughTheProductTableForms) {
    ControllerSetup setup;
    setup.axes = 2;
    ControllerCommands c(setup);
    EXPECT_EQ(c.axes(), (std::vector<std::string>{"A1", "A2"}));
    runAll(c, {
        {"?DriveVariable(A1,VLIM)", {D("6000")}},
        {"WriteDriveVariable Axis=A1 Name=VLIM Value=3000", {}},
        {"?DriveVariable(A1,VLIM)", {D("3000")}},
        {"?DriveVariable(A2,VLIM)", {D("6000")}}, // each axis has its own drive
        {"?drivevariable( a2 , ilim )", {D("1000")}},  // per mille of the drive peak
        {"WriteDriveVariable Axis=A2 Name=ILIM Value=250", {}},
        {"?DriveVariable(A2,ILIM)", {D("250")}},
        {"WriteDriveVariable Axis=A1 Name=VLIM Value=99999", {E("Error 2: Value Out of Range")}},
        {"WriteDriveVariable Axis=A1 Name=PFB Value=1", {E("Error 3: Read Only Variable")}},
        {"WriteDriveVariable Axis=A1 Name=NOSUCH Value=1", {E("Error 102: Unknown variable")}},
        {"?DriveVariable(A1,NOSUCH)", {E("Error 102: Unknown variable")}},
        {"?DriveVariable(A3,VLIM)", {E("Error 103: Unknown axis")}},
        {"WriteDriveVariable Axis=A9 Name=VLIM Value=1", {E("Error 103: Unknown axis")}},
        {"?DriveVariable(A1 VLIM)", {E("Error 105: Syntax error")}},
        {"?DriveVariable(A1,VL;IM)", {E("Error 105: Syntax error")}},
        {"WriteDriveVariable Axis=A1 Value=1", {E("Error 105: Syntax error")}},
    });
    ASSERT_NE(c.drive("a1"), nullptr);
    EXPECT_EQ(c.drive("A1")->number("VLIM"), 3000);
    EXPECT_EQ(c.drive("A5"), nullptr);
}

TEST(ControllerCommands, DriveAndAxisCommands) {
    ControllerCommands c;
    runAll(c, {
        {"DriveCommand Axis=A1 Command=J 100", {E("Error 6: Drive Not Active")}},
        {"DriveCommand Axis=A1 Command=SAVE", {}},
        {"DriveCommand Axis=A4 Command=SAVE", {}},
        {"DriveCommand Axis=A5 Command=SAVE", {E("Error 103: Unknown axis")}},
        {"DriveCommand Axis=A1 Command=", {E("Error 105: Syntax error")}},
        {"stop A1", {}},
        {"STOP a9", {E("Error 103: Unknown axis")}},
    });
    EXPECT_EQ(c.drive("A1")->saveCount(), 1);
    EXPECT_EQ(c.drive("A2")->saveCount(), 0);
    EXPECT_TRUE(c.stopped("A1"));
    EXPECT_EQ(c.execute("Proceed A1"), Texts{});
    EXPECT_FALSE(c.stopped("A1"));
    // A command that prints lines answers them as one text.
    auto st = c.execute("DriveCommand Axis=A2 Command=STATUS");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].type, 'D');
    EXPECT_EQ(st[0].text, c.drive("A2")->execute("STATUS"));
}
