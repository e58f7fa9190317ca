// The device model through the exports: creation rules, groups, iterators, getters, comm
// properties and handles that outlive their devices.
#include "api_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace vqtest;

using DeviceModel = ApiTest;

// One port text and its outcome. The stored form is what the getter must return, in upper case,
// and is not looked at for refused texts.
struct PortCase {
    const char* port;
    bool accepted;
    const char* stored;
};

TEST_F(DeviceModel, SerialAxisPortTexts) {
    // Accepted are "COM" in any case followed by a number from 1 to 255 without a leading zero.
    // COM255 and COM256 mark the upper limit, and COM012 shows that a zero in front is refused
    // even if the number itself would fit.
    const PortCase cases[] = {
        {"com3", true, "COM3"}, {"COM1", true, "COM1"}, {"Com9", true, "COM9"},
        {"COM0", false, ""},    {"LPT1", false, ""},    {"COM", false, ""},
        {"", false, ""},        {"COM10", true, "COM10"}, {"COMX", false, ""},
        {"com255", true, "COM255"}, {"COM256", false, ""}, {"COM012", false, ""}, {"COM1X", false, ""},
        {"COM1000", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        VQHANDLE a = VQCreateSerialAxis(1, "Drive", 1, c.port);
        EXPECT_EQ(a != 0, c.accepted);
        if (!a) continue;
        // Filled with other characters, so the comparison shows that the getter writes both text
        // and terminator. The longest name, "COM255", needs 7 of the 8 bytes.
        char port[8] = "zzzzzzz";
        EXPECT_EQ(VQGetDeviceCommPort(a, port, sizeof port), 0u);
        EXPECT_STREQ(port, c.stored);
        EXPECT_EQ(VQGetDeviceProductClass(a), VQ_CLASS_AXIS);
        EXPECT_EQ(VQGetDeviceCommType(a), VQ_COMM_SERIAL);
        // A serial axis stands alone: it has no controller above it and counts as one axis.
        EXPECT_EQ(VQGetAxisController(a), 0u);
        EXPECT_EQ(VQGetMaxControllerAxis(a), 1);
    }
    EXPECT_EQ(VQCreateSerialAxis(2, "Drive", 1, "COM1"), 0u); // product type must be 1
    EXPECT_EQ(VQCreateSerialAxis(1, "Drive", 3, "COM1"), 0u); // comm type 1 or 2
    EXPECT_EQ(VQCreateSerialAxis(1, "Drive", 1, nullptr), 0u);
    EXPECT_NE(VQCreateSerialAxis(1, nullptr, 2, "COM2"), 0u); // null name: empty name
}

TEST_F(DeviceModel, CardControllerOfSameNameAndCardIsReturnedAgain) {
    VQHANDLE a = cardController("MC", 1);
    ASSERT_NE(a, 0u);
    // Name and card number together identify a card controller. The same pair gives the existing
    // handle, while the same name on card 2 below gives a new device.
    EXPECT_EQ(cardController("MC", 1), a);
    VQHANDLE b = cardController("MC", 2);
    EXPECT_NE(b, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(VQGetControllerID(b), 2);
    EXPECT_EQ(cardController("MC", 0), 0u);
    EXPECT_EQ(cardController("MC", 5), 0u);
    EXPECT_EQ(VQCreateController(2, "MC", 4, 1, ""), 0u); // product type must be 3
    EXPECT_EQ(VQCreateController(3, "", 4, 1, ""), 0u);
    // Comm type 2 is refused for a controller although a serial axis takes it.
    EXPECT_EQ(VQCreateController(3, "MC", 2, 1, ""), 0u);
    EXPECT_EQ(VQCreateController(3, "MC", 7, 1, ""), 0u);
    EXPECT_EQ(VQGetMaxControllerAxis(a), 32);
    // For a controller the call returns the controller's own handle, so callers can pass either an
    // axis or its controller.
    EXPECT_EQ(VQGetAxisController(a), a);
}

TEST_F(DeviceModel, EthernetDescriptors) {
    struct Case {
        int comm;
        const char* descriptor;
        bool accepted;
    };
    // With comm type 5 the descriptor needs a known prefix, some text after it and at most 18
    // characters: the address ending in 2001 makes 19 and is refused. Comm type 1 takes free text,
    // but not an empty one.
    const Case cases[] = {
        {5, "IP:192.168.100.200", true}, // 18 characters
        {5, "IP:192.168.100.2001", false},
        {5, "IP:", false},
        {5, "DP:7", true},
        {5, "SN: 12345", true},
        {5, "NM: Cell 4", true},
        {5, "XX:1.2.3.4", false},
        {5, "", false},
        {5, nullptr, false},
        {1, "anything at all", true},
        {1, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The null descriptor is replaced for the trace, since it cannot be printed as a string.
        SCOPED_TRACE(c.descriptor ? c.descriptor : "(null)");
        // A new name for each case, so no case can be answered with a controller made by an
        // earlier one.
        std::string nm = "E" + std::to_string(n++);
        VQHANDLE h = VQCreateController(3, nm.c_str(), c.comm, 0, c.descriptor);
        EXPECT_EQ(h != 0, c.accepted);
        if (h) {
            EXPECT_EQ(VQGetControllerID(h), 0);
        }
    }
}

TEST_F(DeviceModel, ControllerTakesThirtyTwoSercosAxes) {
    VQHANDLE c = cardController();
    // Fills the controller with 32 axes, A1 to A32, the number that VQGetMaxControllerAxis reports
    // for a controller.
    for (int i = 0; i < 32; ++i)
        ASSERT_NE(VQCreateSercosAxis(2, ("A" + std::to_string(i + 1)).c_str(), c), 0u) << i;
    EXPECT_EQ(VQCreateSercosAxis(2, "A33", c), 0u);
    // The refused 33rd axis must not show up in the controller's list.
    EXPECT_EQ(walk(1, c).size(), 32u);
    EXPECT_EQ(VQCreateSercosAxis(3, "X", c), 0u);
    EXPECT_EQ(VQCreateSercosAxis(2, "", c), 0u);
    VQHANDLE serial = VQCreateSerialAxis(1, "S", 1, "COM1");
    EXPECT_EQ(VQCreateSercosAxis(2, "X", serial), 0u); // the parent must be a controller
}

TEST_F(DeviceModel, AxisNamesWithControlCharactersAreRefused) {
    VQHANDLE c = cardController();
    EXPECT_EQ(VQCreateSercosAxis(2, "A1\rDIS", c), 0u);
    EXPECT_EQ(VQCreateSercosAxis(2, "A1\n", c), 0u);
    // The escape character is the last one in the literal on purpose: a hex escape would take in
    // any hex digits that followed it.
    EXPECT_EQ(VQCreateSercosAxis(2, "A\x1b", c), 0u);
    EXPECT_EQ(VQCreateSerialAxis(1, "D\r", 1, "COM1"), 0u);
    EXPECT_EQ(VQCreateControllerGroup("G\n", c), 0u);
    // A name with a space is accepted on the same controller, so the refusals above come from the
    // control characters.
    EXPECT_NE(VQCreateSercosAxis(2, "Axis 1", c), 0u);
}

TEST_F(DeviceModel, GroupMembership) {
    // Two controllers are needed to have an axis, b1, that is valid but belongs to a different
    // controller than the group.
    VQHANDLE c1 = cardController("MC1", 1);
    VQHANDLE c2 = cardController("MC2", 2);
    VQHANDLE a1 = VQCreateSercosAxis(2, "A1", c1);
    VQHANDLE a2 = VQCreateSercosAxis(2, "A2", c1);
    VQHANDLE b1 = VQCreateSercosAxis(2, "B1", c2);
    VQHANDLE g = VQCreateControllerGroup("G", c1);
    ASSERT_NE(g, 0u);
    // Groups are found by name alone. The controller argument c2 does not move the group, as the
    // check against c1 further down shows.
    EXPECT_EQ(VQCreateControllerGroup("G", c2), g); // same name: the existing group
    VQHANDLE g2 = VQCreateControllerGroup("H", c1);

    // A zero handle is a parameter error, while a live device of the wrong kind is a type error.
    // An axis of another controller, b1, also counts as the wrong type.
    EXPECT_EQ(VQAddAxisToGroup(0, a1), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQAddAxisToGroup(c1, a1), VQ_ERROR_INVALID_TYPE);
    EXPECT_EQ(VQAddAxisToGroup(g, 0), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQAddAxisToGroup(g, b1), VQ_ERROR_INVALID_TYPE);
    EXPECT_EQ(VQAddAxisToGroup(g, c1), VQ_ERROR_INVALID_TYPE);
    EXPECT_EQ(VQAddAxisToGroup(g, a1), 0u);
    EXPECT_EQ(VQAddAxisToGroup(g, a1), VQ_ERROR_ALREADY_IN_GROUP);
    // An axis belongs to one group at a time, so the second group refuses it with the same code as
    // the first.
    EXPECT_EQ(VQAddAxisToGroup(g2, a1), VQ_ERROR_ALREADY_IN_GROUP);
    EXPECT_EQ(VQAddAxisToGroup(g, a2), 0u);
    EXPECT_EQ(walk(1, g), (std::vector<VQHANDLE>{a1, a2}));
    EXPECT_EQ(VQGetAxisController(g), c1);

    // Removing b1 reports that it was not found, unlike adding it, which reports a type error.
    EXPECT_EQ(VQRemoveAxisFromGroup(g, b1), VQ_ERROR_DEVICE_NOT_FOUND);
    EXPECT_EQ(VQRemoveAxisFromGroup(g, c1), VQ_ERROR_INVALID_TYPE);
    EXPECT_EQ(VQRemoveAxisFromGroup(a1, a1), VQ_ERROR_INVALID_TYPE);
    EXPECT_EQ(VQRemoveAxisFromGroup(g, a1), 0u);
    EXPECT_EQ(walk(1, g), (std::vector<VQHANDLE>{a2}));
    EXPECT_EQ(VQAddAxisToGroup(g2, a1), 0u);
    EXPECT_EQ(VQRemoveAxisFromGroup(g2, a1), 0u);
    EXPECT_EQ(VQAddAxisToGroup(g, a1), 0u);
    // Adding again appends at the end: {a1, a2} became {a2} on removal and is now {a2, a1}.
    EXPECT_EQ(walk(1, g), (std::vector<VQHANDLE>{a2, a1}));
}

TEST_F(DeviceModel, DestroyingTheMiddleAxisKeepsTheOrder) {
    VQHANDLE c = cardController();
    VQHANDLE a = VQCreateSercosAxis(2, "A", c);
    VQHANDLE b = VQCreateSercosAxis(2, "B", c);
    VQHANDLE d = VQCreateSercosAxis(2, "C", c);
    VQHANDLE g = VQCreateControllerGroup("G", c);
    VQAddAxisToGroup(g, a);
    VQAddAxisToGroup(g, b);
    VQAddAxisToGroup(g, d);
    EXPECT_EQ(VQDestroyDevice(b), 0u);
    // The lists of a controller and of a group keep the order in which axes were added, and
    // removal closes the gap. The walk over all axes runs from the newest to the oldest, hence {d,
    // a} below.
    EXPECT_EQ(walk(1, c), (std::vector<VQHANDLE>{a, d}));
    EXPECT_EQ(walk(1, g), (std::vector<VQHANDLE>{a, d}));
    EXPECT_EQ(walk(1), (std::vector<VQHANDLE>{d, a}));
}

TEST_F(DeviceModel, IterationOrderAndDirection) {
    VQHANDLE c = cardController();
    VQHANDLE g = VQCreateControllerGroup("G", c);
    VQHANDLE a1 = VQCreateSercosAxis(2, "A1", c);
    VQHANDLE a2 = VQCreateSercosAxis(2, "A2", c);
    // The full walk goes by class, controllers before groups before axes, with the newest first
    // within a class. The records of a device table come in this same order.
    EXPECT_EQ(walk(0), (std::vector<VQHANDLE>{c, g, a2, a1}));
    EXPECT_EQ(walk(3), (std::vector<VQHANDLE>{c}));
    EXPECT_EQ(walk(2), (std::vector<VQHANDLE>{g}));

    // The iterator stands between devices and starts before the first. Two steps forward pass c
    // and g, so the first step back returns g again, the next one c, and then the start is
    // reached.
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    ASSERT_NE(it, 0u);
    EXPECT_EQ(VQGetPrevDevice(it), 0u); // before the first
    EXPECT_EQ(VQGetNextDevice(it), c);
    EXPECT_EQ(VQGetNextDevice(it), g);
    EXPECT_EQ(VQGetPrevDevice(it), g); // Prev right after Next: the same device
    EXPECT_EQ(VQGetPrevDevice(it), c);
    EXPECT_EQ(VQGetPrevDevice(it), 0u);
    EXPECT_EQ(VQDestroyDeviceIterator(it), 0u);
    // The handle is dead after the first destroy: a second one is refused, and stepping gives 0
    // instead of a device.
    EXPECT_EQ(VQDestroyDeviceIterator(it), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQGetNextDevice(it), 0u);
    EXPECT_EQ(VQDestroyDeviceIterator(0), VQ_ERROR_PARAMETER);

    // The class filter runs from 0, for all devices, to 3.
    EXPECT_EQ(VQCreateDeviceIterator(4, 0), 0u);
    EXPECT_EQ(VQCreateDeviceIterator(-1, 0), 0u);
    EXPECT_EQ(VQCreateDeviceIterator(1, a1), 0u); // an axis is no parent
    // A group can be the parent of an axis walk, but not of a walk over groups.
    EXPECT_EQ(VQCreateDeviceIterator(2, g), 0u);
}

TEST_F(DeviceModel, GroupWalkOfOneControllerSkipsOtherControllersGroups) {
    VQHANDLE c1 = cardController("MC1", 1);
    VQHANDLE c2 = cardController("MC2", 2);
    VQHANDLE g1 = VQCreateControllerGroup("G1", c1);
    VQHANDLE g2 = VQCreateControllerGroup("G2", c2);
    // G2 of the other controller is created between G1 and G3, so it lies between them in the list
    // and the walk has to step over it.
    VQHANDLE g3 = VQCreateControllerGroup("G3", c1);
    EXPECT_EQ(walk(2, c1), (std::vector<VQHANDLE>{g3, g1}));
    EXPECT_EQ(walk(2, c2), (std::vector<VQHANDLE>{g2}));
    VQITERATOR it = VQCreateDeviceIterator(2, c1);
    EXPECT_EQ(VQGetNextDevice(it), g3);
    EXPECT_EQ(VQGetNextDevice(it), g1);
    // The step back after reaching g1 returns g1 itself, and the following one must skip g2 again
    // to get to g3.
    EXPECT_EQ(VQGetPrevDevice(it), g1);
    EXPECT_EQ(VQGetPrevDevice(it), g3);
    VQDestroyDeviceIterator(it);
}

TEST_F(DeviceModel, ArrayWalkStopsWhenTheArrayChanges) {
    VQHANDLE c = cardController();
    VQHANDLE a = VQCreateSercosAxis(2, "A", c);
    VQCreateSercosAxis(2, "B", c);
    // With a parent, the walk runs over the controller's own axis array and not over the device
    // list.
    VQITERATOR it = VQCreateDeviceIterator(1, c);
    EXPECT_EQ(VQGetNextDevice(it), a);
    VQCreateSercosAxis(2, "C", c);
    // Adding C changes the array, and the iterator then gives nothing in either direction, even
    // though A and B are still there.
    EXPECT_EQ(VQGetNextDevice(it), 0u);
    EXPECT_EQ(VQGetPrevDevice(it), 0u);
    VQDestroyDeviceIterator(it);
}

TEST_F(DeviceModel, StaleAndForeignHandlesAreRefused) {
    VQHANDLE c = cardController();
    VQHANDLE a = VQCreateSercosAxis(2, "A1", c);
    VQHANDLE g = VQCreateControllerGroup("G", c);
    VQAddAxisToGroup(g, a);
    VQITERATOR it = VQCreateDeviceIterator(0, 0);

    // An iterator is not a device, nor a device an iterator.
    EXPECT_EQ(VQGetDeviceProductClass(it), 0);
    EXPECT_EQ(VQDestroyDevice(it), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQGetNextDevice(c), 0u);
    EXPECT_EQ(VQDestroyDeviceIterator(c), VQ_ERROR_PARAMETER);
    VQDestroyDeviceIterator(it);

    // Destroying the controller takes its axes and groups: nothing points at it any more.
    EXPECT_EQ(VQDestroyDevice(c), 0u);
    // The axis and the group were never destroyed by hand; their handles must be as dead as the
    // controller's. Getters answer 0, and calls that return a code give the parameter error.
    for (VQHANDLE h : {c, a, g}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(VQGetDeviceProductClass(h), 0);
        EXPECT_EQ(VQGetAxisController(h), 0u);
        EXPECT_EQ(VQDestroyDevice(h), VQ_ERROR_PARAMETER);
        char buf[8];
        EXPECT_EQ(VQExecuteCmdResponse(h, "?sys.name", buf, sizeof buf), VQ_ERROR_PARAMETER);
    }
    EXPECT_TRUE(walk(0).empty());
    // A destroyed controller is refused as a parent too.
    EXPECT_EQ(VQCreateSercosAxis(2, "A2", c), 0u);
    EXPECT_EQ(VQCreateControllerGroup("G", c), 0u);
    EXPECT_EQ(VQDestroyDevice(0), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQGetDeviceProductClass(0x12345678), 0);
}

TEST_F(DeviceModel, DeviceNameIsCutToTheBuffer) {
    VQHANDLE c = cardController("ABCDEFGH");
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    // The name has 8 characters, so a size of 8 leaves room for 7 and the terminator at buf[7].
    // The '#' at buf[8] shows that nothing is written past the given size, and a size of 9 then
    // fits exactly.
    EXPECT_EQ(VQGetDeviceName(c, buf, 8), VQ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "ABCDEFG");
    EXPECT_EQ(buf[8], '#');
    EXPECT_EQ(VQGetDeviceName(c, buf, 9), 0u);
    EXPECT_STREQ(buf, "ABCDEFGH");
    EXPECT_EQ(VQGetDeviceName(c, buf, 0), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQGetDeviceName(c, nullptr, 5), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQGetDeviceCommPort(c, buf, 0), VQ_ERROR_PARAMETER);
    buf[0] = 'x';
    EXPECT_EQ(VQGetDeviceCommPort(c, buf, sizeof buf), 0u); // not a serial axis: emptied
    EXPECT_STREQ(buf, "");

    // The name is cut when stored, not when read: the 300-byte buffer could hold 299 characters,
    // yet the call succeeds with 254.
    std::string longName(300, 'n');
    VQHANDLE d = cardController(longName.c_str(), 2);
    char big[300];
    EXPECT_EQ(VQGetDeviceName(d, big, sizeof big), 0u);
    EXPECT_EQ(std::strlen(big), 254u);
}

TEST_F(DeviceModel, CommProperties) {
    VQHANDLE s = VQCreateSerialAxis(1, "S", 1, "COM1");
    VQHANDLE c = cardController();
    VQHANDLE a = VQCreateSercosAxis(2, "A1", c);
    // Set to -1 so that the zeros checked below must have been written by the getter.
    int16_t b = -1, d = -1, p = -1, st = -1;
    EXPECT_EQ(VQDeviceGetCommProperties(s, &b, &d, &p, &st), 0u);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(d, 0);
    // The drive library has no baud entry: the values are only stored.
    EXPECT_EQ(VQDeviceSetCommProperties(s, 19200, 7, 2, 2), 0u);
    EXPECT_EQ(VQDeviceGetCommProperties(s, &b, &d, &p, &st), 0u);
    EXPECT_EQ(b, 19200);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(st, 2);
    // Line settings apply to serial axes. A card controller and an axis on it refuse them with a
    // separate code, so a caller can tell them from a dead handle, which gives the parameter
    // error.
    EXPECT_EQ(VQDeviceSetCommProperties(c, 9600, 8, 0, 0), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQDeviceSetCommProperties(a, 9600, 8, 0, 0), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQDeviceGetCommProperties(a, &b, &d, &p, &st), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQDeviceSetCommProperties(0, 9600, 8, 0, 0), VQ_ERROR_PARAMETER);
    // The four switches share one signature, which lets the list deduce a single function pointer
    // type.
    for (auto fn : {VQDeviceSetCheckSum, VQDeviceSetEcho, VQDeviceSetPrompt, VQDeviceSetErrorMsgSuspend}) {
        EXPECT_EQ(fn(s, 1), 0u);
        EXPECT_EQ(fn(0, 1), VQ_ERROR_PARAMETER);
    }
}

TEST_F(DeviceModel, SerialAxisExOpensThePortExclusively) {
    int master = -1, slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    close(slave);
    setenv("TUNEDECK_COM4", path, 1);
    // This call opens the port while creating the axis, so it needs the pseudo-terminal mapped
    // above. The axis starts with 9600 baud and 8 data bits, and the port itself is set to that
    // rate.
    VQHANDLE a = VQCreateSerialAxisEx(1, "Drive", 1, "com4");
    ASSERT_NE(a, 0u);
    int16_t b, d, p, s;
    EXPECT_EQ(VQDeviceGetCommProperties(a, &b, &d, &p, &s), 0u);
    EXPECT_EQ(b, 9600);
    EXPECT_EQ(d, 8);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(s, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    // "COM4" and the earlier "com4" are the same port, so the open axis blocks a second one until
    // it is destroyed.
    EXPECT_EQ(VQCreateSerialAxisEx(1, "Again", 1, "COM4"), 0u); // held by the first
    EXPECT_EQ(VQDestroyDevice(a), 0u);                         // closes the port
    VQHANDLE again = VQCreateSerialAxisEx(1, "Again", 1, "COM4");
    EXPECT_NE(again, 0u);
    EXPECT_EQ(VQCreateSerialAxisEx(1, "None", 1, "COM5"), 0u); // no such port
    close(master);
}

TEST_F(DeviceModel, DestroyingAGroupFreesItsAxesForAnother) {
    VQHANDLE c = cardController();
    VQHANDLE a = VQCreateSercosAxis(2, "A", c);
    VQHANDLE g = VQCreateControllerGroup("G", c);
    VQHANDLE h = VQCreateControllerGroup("H", c);
    ASSERT_EQ(VQAddAxisToGroup(g, a), 0u);
    EXPECT_EQ(VQDestroyDevice(g), 0u);
    // The axis is free again without a call to VQRemoveAxisFromGroup; otherwise this would report
    // that it is already in a group.
    EXPECT_EQ(VQAddAxisToGroup(h, a), 0u);
    EXPECT_EQ(walk(1, c), std::vector<VQHANDLE>{a}); // still on its controller
    // The destroyed group gives the parameter error of a dead handle, not the type error of a
    // wrong device.
    EXPECT_EQ(VQAddAxisToGroup(g, a), VQ_ERROR_PARAMETER);
}
