// The device list helpers against a device list held in the test: counts by kind, the texts
// of the main window's entries, and what an empty list or a missing iterator leaves.
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

// Filled by position in the tests, so the member order is part of every initialiser. Entries that
// stop early take 9600 for the rate and 0 for the controller.
struct Device {
    int32_t type;   // 1 serial axis, 2 SERCOS axis, 3 controller
    int32_t cls;    // 1 axis, 3 controller
    std::string name;
    std::string port;
    int16_t baud = 9600;
    VQHANDLE controller = 0;
};

// The list in iterator order, and the "?sys.name" replies of the controllers.
std::vector<std::pair<VQHANDLE, Device>> gList;
std::map<VQHANDLE, std::string> gSysName;
// Commands in the order received, each as handle, colon and text, such as "20:?sys.name\r".
std::vector<std::string> gSent;
bool gNoIterator = false;
// Iterators created less those destroyed; TearDown expects 0 after each test.
int gIterators = 0;
// One cursor serves every iterator, so two walks open at once would disturb each other.
size_t gNext = 0;

// Returns a pointer into gList, valid only until the list changes, or null for an unknown handle.
// The type, class and controller calls turn null into 0; the name, port and rate calls need a
// handle that is in the list.
const Device* find(VQHANDLE h) {
    for (auto& [k, d] : gList)
        if (k == h) return &d;
    return nullptr;
}
void copy(const std::string& s, char* buf, int32_t len) {
    std::strncpy(buf, s.c_str(), static_cast<size_t>(len - 1));
    // strncpy writes no terminator when the text fills the space it is given, so the last byte is
    // set by hand. This needs len to be at least 1.
    buf[len - 1] = 0;
}

// The lambdas capture nothing and work on the file-level state above, which is why SetUp has to
// clear it between tests.
VqApi listApi() {
    VqApi a;
    a.VQCreateDeviceIterator = [](int32_t kind, VQHANDLE parent) -> VQITERATOR {
        // Only a walk over everything (kind 0, parent 0) gets an iterator. A refusal returns
        // before the count goes up, so it needs no matching destroy.
        if (gNoIterator || kind != 0 || parent != 0) return 0;
        ++gIterators;
        gNext = 0;
        return 77;
    };
    // 0 marks the end of the walk, so no device in gList may have handle 0.
    a.VQGetNextDevice = [](VQITERATOR) -> VQHANDLE { return gNext < gList.size() ? gList[gNext++].first : 0; };
    a.VQDestroyDeviceIterator = [](VQITERATOR) -> VQApiErrorCode {
        --gIterators;
        return 0;
    };
    a.VQGetDeviceProductType = [](VQHANDLE h) -> int32_t { return find(h) ? find(h)->type : 0; };
    a.VQGetDeviceProductClass = [](VQHANDLE h) -> int32_t { return find(h) ? find(h)->cls : 0; };
    a.VQGetAxisController = [](VQHANDLE h) -> VQHANDLE { return find(h) ? find(h)->controller : 0; };
    a.VQGetDeviceName = [](VQHANDLE h, char* buf, int32_t len) -> VQApiErrorCode {
        copy(find(h)->name, buf, len);
        return 0;
    };
    a.VQGetDeviceCommPort = [](VQHANDLE h, char* buf, int32_t len) -> VQApiErrorCode {
        copy(find(h)->port, buf, len);
        return 0;
    };
    a.VQDeviceGetCommProperties = [](VQHANDLE h, int16_t* baud, int16_t* db, int16_t* p,
                                     int16_t* sb) -> VQApiErrorCode {
        *baud = find(h)->baud, *db = 8, *p = 0, *sb = 1;
        return 0;
    };
    a.VQExecuteCmdResponse = [](VQHANDLE c, const char* cmd, char* buf, int32_t len) -> VQApiErrorCode {
        // Logged before the lookup, so a query that fails is recorded too. A controller without an
        // entry in gSysName answers 3 and leaves the buffer untouched.
        gSent.push_back(std::to_string(c) + ":" + cmd);
        auto it = gSysName.find(c);
        if (it == gSysName.end()) return 3;
        copy(it->second, buf, len);
        return 0;
    };
    return a;
}

class DeviceListTest : public ::testing::Test {
protected:
    // Must stay above scoped: members are initialised in declaration order, and scoped is built
    // from api.
    VqApi api = listApi();
    ScopedVqApi scoped{api};
    Globals& g = globals();
    std::vector<std::vector<DeviceComboItem>> filled;

    void SetUp() override {
        resetGlobals();
        gList.clear();
        gSysName.clear();
        gSent.clear();
        gNoIterator = false;
        gIterators = 0;
        // One entry per call, so a test can tell a fill with no items (size 1, first entry empty)
        // from no fill at all (size 0).
        g.hooks.fillDeviceCombo = [this](const std::vector<DeviceComboItem>& items) { filled.push_back(items); };
    }
    void TearDown() override {
        EXPECT_EQ(gIterators, 0) << "an iterator was left open";
        resetGlobals();
    }
    // Dereferences the result unchecked, so it is for tests in which the iterator can be created.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const auto items = TD3Routines::DeviceComboItems();
        for (auto& i : *items) out.push_back(i.text);
        return out;
    }
};

TEST_F(DeviceListTest, EmptyListCountsNothingAndLeavesTheRatesAlone) {
    g.gComBaudRates.fill(19200);
    // Starts at 1 to show that counting clears a stale value.
    g.gDevicesDefined = 1;
    TD3Routines::CountApiDevices();
    EXPECT_EQ(g.gDevicesDefined, 0);
    EXPECT_EQ(g.gTableControllers + g.gTableSercosAxes + g.gTableSerialAxes, 0);
    EXPECT_EQ(g.gComBaudRates[0], 19200);
    TD3Routines::FillDeviceCombo();
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_TRUE(filled[0].empty());
}

TEST_F(DeviceListTest, ControllerWithoutAxesIsCountedButNotListed) {
    gList = {{10, {3, 3, "VELTRA   1 DPRAM", ""}}};
    TD3Routines::CountApiDevices();
    EXPECT_EQ(g.gDevicesDefined, 1);
    EXPECT_EQ(g.gTableControllers, 1);
    EXPECT_EQ(g.gTableSercosAxes, 0);
    EXPECT_EQ(g.gTableSerialAxes, 0);
    EXPECT_TRUE(texts().empty());
}

TEST_F(DeviceListTest, CountsByKindAndRatesByWholePortNumber) {
    // Handle 14 has a type and class that fit no counter and must change none. 38400 does not fit
    // 16 signed bits and is stored as -27136; adding 65536 gives the rate back.
    gList = {{10, {3, 3, "MC", ""}},
             {11, {2, 1, "A1", "", 0, 10}},
             {12, {1, 1, "Axis 1", "COM12", 19200}},
             {13, {1, 1, "Axis 2", "COM2", static_cast<int16_t>(38400)}},
             {14, {9, 2, "G", ""}}};
    g.gComBaudRates.fill(9600);
    TD3Routines::CountApiDevices();
    EXPECT_EQ(g.gDevicesDefined, 1);
    EXPECT_EQ(g.gTableControllers, 1);
    EXPECT_EQ(g.gTableSercosAxes, 1);
    EXPECT_EQ(g.gTableSerialAxes, 2);
    EXPECT_EQ(g.gComBaudRates[0], 9600);    // COM1 untouched by COM12
    EXPECT_EQ(g.gComBaudRates[11], 19200);  // COM12
    EXPECT_EQ(g.gComBaudRates[1], 38400);   // 16-bit rate read back unsigned
}

// A controller's name loses its first six characters: "VELTRA   1 DPRAM" leaves "   1 DPRAM". If
// an SC controller answers with a name, "SC " and that name are shown instead; the answer "no
// name" counts as none.
TEST_F(DeviceListTest, EntryTextsPerKind) {
    gList = {{10, {3, 3, "VELTRA   1 DPRAM", ""}},
             {20, {3, 3, "VELTRA SC  1 SN:4711", ""}},
             {21, {3, 3, "VELTRA SC  2 SN:9", ""}},
             {30, {2, 1, "A1", "", 0, 10}},
             {31, {2, 1, "A1", "", 0, 20}},
             {32, {2, 1, "A2", "", 0, 21}},
             {40, {1, 1, "Axis 5", "COM2", 19200}},
             {41, {1, 1, "Axis B", "COM1", 9600}}};
    gSysName[20] = "Press 3";
    gSysName[21] = "no name";
    // Both serial entries show this port and rate, although Axis 5 has COM2 and 19200 in its own
    // record.
    g.gComPort = 1;
    g.gBaudRate = 9600;
    EXPECT_EQ(texts(), (std::vector<std::string>{"A1 (   1 DPRAM)", "A1 (SC Press 3)", "A2 ( SC  2 SN:9)",
                                                 "Axis 5 ( COM1 : 9600)", "Axis B ( COM1 : 9600)"}));
    // One "?sys.name" per axis of a controller whose name holds "SC"; none for the card.
    EXPECT_EQ(gSent, (std::vector<std::string>{"20:?sys.name\r", "21:?sys.name\r"}));
    auto items = *TD3Routines::DeviceComboItems();
    // The three controllers ahead of handle 30 produce no entry, and the axes keep their list
    // order.
    EXPECT_EQ(items[0].handle, 30u);
    EXPECT_EQ(items[4].handle, 41u);
}

TEST_F(DeviceListTest, FailedNameQueryKeepsTheControllerName) {
    // Controller 20 has no gSysName entry, so its query returns 3.
    gList = {{20, {3, 3, "VELTRA SC  1 SN:Serial", ""}}, {30, {2, 1, "A1", "", 0, 20}}};
    EXPECT_EQ(texts(), (std::vector<std::string>{"A1 ( SC  1 SN:Serial)"}));
}

TEST_F(DeviceListTest, NoIteratorLeavesTheListUnchanged) {
    gNoIterator = true;
    EXPECT_FALSE(TD3Routines::DeviceComboItems().has_value());
    // Without an iterator the hook is not called, unlike for an empty list, where it is called
    // with no items. Counting still resets gDevicesDefined to 0.
    TD3Routines::FillDeviceCombo();
    EXPECT_TRUE(filled.empty());
    g.gDevicesDefined = 1;
    TD3Routines::CountApiDevices();
    EXPECT_EQ(g.gDevicesDefined, 0);
}

} // namespace
} // namespace tunedeck::configurator::test
