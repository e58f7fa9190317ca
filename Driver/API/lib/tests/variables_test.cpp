// Drive and controller variables through the product-table libraries: the command strings
// the real libraries send to a played card, and the fallbacks over a library that lacks
// entry points.
#include "api_fixture.h"
#include "decimal_comma.h"

#include <climits>

using namespace vqtest;

class Variables : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        mc = cardController("MC", 1);
        axis = VQCreateSercosAxis(2, "A1", mc);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto& e : card->exchanges) out.push_back(e.command);
        return out;
    }
    VQHANDLE mc = 0, axis = 0;
};

TEST_F(Variables, DriveVariablesBehindTheController) {
    card->replies = {{true, 0, "1500\r\n"}};
    char value[100];
    EXPECT_EQ(VQVariableDriveGetStringValue(axis, "MIPEAK", value, sizeof value), 0u);
    EXPECT_STREQ(value, "1500");
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "MIPEAK", "1200"), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "stop A1", ""), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "proceed a1", ""), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "stop A2", ""), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "J 100", ""), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "DIS", ""), 0u);
    // Drive commands with arguments: the name holds blanks, the value is what followed "=".
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "JOG 250 TimeJog", "500 ACCELERATION=100"), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "MOVE 1000 VCRUISE", " 500 ABS=1"), 0u);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "MIDISTX 4 1000", ""), 0u);
    EXPECT_EQ(VQVariableDriveGetStringValue(axis, "MIDISTX 4", value, sizeof value), 0u);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "?DriveVariable(A1,MIPEAK)",
                          "WriteDriveVariable Axis=A1 Name=MIPEAK Value=1200",
                          "stop A1",
                          "proceed a1",
                          "DriveCommand Axis=A1 Command=stop A2",
                          "DriveCommand Axis=A1 Command=J 100",
                          "DriveCommand Axis=A1 Command=DIS",
                          "DriveCommand Axis=A1 Command=JOG 250 TimeJog=500 ACCELERATION=100",
                          "DriveCommand Axis=A1 Command=MOVE 1000 VCRUISE= 500 ABS=1",
                          "DriveCommand Axis=A1 Command=MIDISTX 4 1000",
                          "DriveCommand Axis=A1 Command=MIDISTX 4",
                      }));
}

// A host program may run in a desktop's locale that writes a decimal comma: the library's
// readings and writings are those of the C locale all the same.
TEST_F(Variables, LongAndDoubleThroughTheStringEntries) {
    tunedeck::testing::underCAndDecimalCommaLocales([&](const char*) {
        card->replies = {{true, 0, "2.5"}, {true, 0, "-2.2"}, {true, 0, "12.75"}};
        card->exchanges.clear();
        int32_t l = 0;
        EXPECT_EQ(VQVariableDriveGetLongValue(axis, "VBUS", &l), 0u);
        EXPECT_EQ(l, 3);
        EXPECT_EQ(VQVariableDriveGetLongValue(axis, "VBUS", &l), 0u);
        EXPECT_EQ(l, -2); // nearest, not -1
        double d = 0;
        EXPECT_EQ(VQVariableDriveGetDblValue(axis, "VBUS", &d), 0u);
        EXPECT_EQ(d, 12.75);
        EXPECT_EQ(VQVariableDriveSetLongValue(axis, "KP", -42), 0u);
        EXPECT_EQ(VQVariableDriveSetDblValue(axis, "KV", 0.1234567), 0u);
        EXPECT_EQ(VQVariableDriveSetDblValue(axis, "KV", 1234567.0), 0u);
        auto s = sent();
        ASSERT_EQ(s.size(), 6u);
        EXPECT_EQ(s[3], "WriteDriveVariable Axis=A1 Name=KP Value=-42");
        EXPECT_EQ(s[4], "WriteDriveVariable Axis=A1 Name=KV Value=0.123457");
        EXPECT_EQ(s[5], "WriteDriveVariable Axis=A1 Name=KV Value=1.23457e+06");
    });
}

class PartialTable : public Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        // The fake stands in for the drive library; the controller library is found on the
        // library path.
        setenv("TUNEDECK_LIBRARY_PATH", VQAPI_LIB_DIR, 1);
        tunedeck::vqapi::setProductTableDirectory(std::filesystem::path(FAKE_TABLE_DIR));
    }
    void TearDown() override {
        Variables::TearDown();
        unsetenv("TUNEDECK_LIBRARY_PATH");
    }
};

TEST_F(PartialTable, LongReadsRoundToNearest) {
    struct Case {
        const char* name;
        int32_t value;
    };
    const Case cases[] = {{"half", 3},    {"neg", -2},       {"negHalf", -3}, {"text", 0},
                          {"big", INT_MAX}, {"blank", 43}, {"zero", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t v = 99;
        EXPECT_EQ(VQVariableDriveGetLongValue(axis, c.name, &v), 0u);
        EXPECT_EQ(v, c.value);
    }
    double d = 0;
    EXPECT_EQ(VQVariableDriveGetDblValue(axis, "blank", &d), 0u);
    EXPECT_EQ(d, 42.75);
    int32_t v = 99;
    EXPECT_EQ(VQVariableDriveGetLongValue(axis, "fail", &v), 0x20027u);
    EXPECT_EQ(v, 99);
}

TEST_F(PartialTable, MissingEntryPoints) {
    EXPECT_EQ(VQVariableDriveSetLongValue(axis, "KP", 1), VQ_ERROR_PRODUCT_FUNCTION);
    EXPECT_EQ(VQVariableDriveSetDblValue(axis, "KP", 1.0), VQ_ERROR_PRODUCT_FUNCTION);
    EXPECT_EQ(VQVariableDriveSetStringValue(axis, "KP", "1"), VQ_ERROR_PRODUCT_FUNCTION);
    // A library that writes no terminator still gives the caller a terminated text.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(VQVariableDriveGetStringValue(axis, "long", buf, 6), 0u);
    EXPECT_EQ(std::strlen(buf), 5u);
    EXPECT_EQ(buf[6], '#');
    // Controllers still get theirs from the controller library.
    EXPECT_EQ(VQVariableControllerSetStringValue(axis, "sys.name", "X"), 0u);
}

TEST_F(PartialTable, BaudEntryGetsTheSignExtendedRate) {
    VQHANDLE s = VQCreateSerialAxis(1, "S", 1, "COM1");
    EXPECT_EQ(VQDeviceSetCommProperties(s, 9600, 8, 0, 0), 9600u);
    EXPECT_EQ(VQDeviceSetCommProperties(s, static_cast<int16_t>(38400), 8, 0, 0),
              static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(38400))));
}
