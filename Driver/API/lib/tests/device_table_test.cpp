// The device table file: golden bytes of a small table, reading it back, the versions, and
// readings that fail, which must leave the device list as it was.
#include "api_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

using namespace vqtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty result, which
// then fails the caller's size or content comparison.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. Binary mode keeps the bytes exactly as built.
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A record as the file lays it out.
struct Rec {
    Bytes b;
    // 332 bytes is the record size of a version 2 table; the version 1 tests pass 302. Everything
    // starts at zero, so a field that a test does not set is compared, or read, as zero.
    explicit Rec(size_t size = 332) : b(size, 0) {}
    // Stores the value low byte first, whatever the byte order of the host: u32(284, 9) puts 9 at
    // 284 and zeros at 285 to 287. The offset is not checked against the record size.
    Rec& u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // Low byte first as well: 19200 is 0x4B00, so u16(290, 19200) writes 0x00 at 290 and 0x4B at
    // 291.
    Rec& u16(size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    // Copies the characters without a terminator. The zero fill of the record ends the string, as
    // long as the text is shorter than its field and nothing is written directly behind it.
    Rec& text(size_t at, const std::string& s) {
        std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at));
        return *this;
    }
    // Sets the fields that records of each class share. The id at 8 is what other records refer
    // to: axes and groups name their controller's id at 284, and an axis names its group's id at
    // 288, with 0 for no group.
    Rec& head(uint32_t id, uint32_t cls, uint32_t type, uint32_t comm, const std::string& name) {
        return u32(8, id).u32(12, cls).u32(16, type).u32(20, comm).text(24, name);
    }
};

// The header is 32 bytes with the version in the first one. The rest stays zero, which the golden
// comparisons also require of the writer.
Bytes header(uint32_t version) {
    Bytes h(32, 0);
    h[0] = static_cast<uint8_t>(version);
    return h;
}

// Puts the parts one after another with no padding, so the first record starts at offset 32 and
// the second, in version 2, at 364.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

class DeviceTable : public ApiTest {
protected:
    void configureCard(PlayedCard& c) override { c.active = {1, 2}; }
    fs::path file(const char* n) { return home.dir() / n; }
};

TEST_F(DeviceTable, GoldenBytesOfACardControllerWithTwoAxesAndAGroup) {
    // A2 is created after A1 but left out of the group, so the expected bytes show both the order
    // of the axes and the difference between a grouped and an ungrouped axis.
    VQHANDLE mc = cardController("MC", 2);
    VQHANDLE a1 = VQCreateSercosAxis(2, "A1", mc);
    VQHANDLE a2 = VQCreateSercosAxis(2, "A2", mc);
    VQHANDLE g = VQCreateControllerGroup("G1", mc);
    ASSERT_EQ(VQAddAxisToGroup(g, a1), 0u);
    (void)a2;
    ASSERT_EQ(VQWriteDeviceFile(file("DEVICESX.TBL").c_str()), 0u);

    // Ids count up in file order: controller 1, group 2, then the axes with the newest first. A2
    // therefore gets 3 and A1 gets 4. Both name controller 1 at 284, and A1 also names group 2 at
    // 288.
    const Bytes expected = join({
        header(2),
        Rec().head(1, 3, 3, 4, "MC").u32(292, 2).b,
        Rec().head(2, 2, 3, 3, "G1").u32(284, 1).b,
        Rec().head(3, 1, 2, 3, "A2").u32(284, 1).u32(288, 0).b,
        Rec().head(4, 1, 2, 3, "A1").u32(284, 1).u32(288, 2).b,
    });
    EXPECT_EQ(readFile(file("DEVICESX.TBL")), expected);

    // Read into an empty context: the same devices, axes in file order on the controller.
    ASSERT_EQ(VQDestroyDevice(mc), 0u);
    // Reading is refused while devices exist, so the controller was destroyed first, and its axes
    // and group went with it.
    ASSERT_EQ(VQReadDeviceFile(file("DEVICESX.TBL").c_str()), 0u);
    auto all = walk(0);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(name(all[0]), "MC");
    EXPECT_EQ(VQGetControllerID(all[0]), 2);
    EXPECT_EQ(name(all[1]), "G1");
    auto onController = walk(1, all[0]);
    ASSERT_EQ(onController.size(), 2u);
    EXPECT_EQ(name(onController[0]), "A2");
    EXPECT_EQ(name(onController[1]), "A1");
    auto inGroup = walk(1, all[1]);
    ASSERT_EQ(inGroup.size(), 1u);
    EXPECT_EQ(name(inGroup[0]), "A1");

    // Written again, the axes come in the opposite order.
    ASSERT_EQ(VQWriteDeviceFile(file("AGAIN.TBL").c_str()), 0u);
    // Reading created A2 before A1, so A1 is now the newer axis and is written first. The two swap
    // ids 3 and 4, while the references to controller 1 and group 2 stay the same.
    const Bytes again = join({
        header(2),
        Rec().head(1, 3, 3, 4, "MC").u32(292, 2).b,
        Rec().head(2, 2, 3, 3, "G1").u32(284, 1).b,
        Rec().head(3, 1, 2, 3, "A1").u32(284, 1).u32(288, 2).b,
        Rec().head(4, 1, 2, 3, "A2").u32(284, 1).b,
    });
    EXPECT_EQ(readFile(file("AGAIN.TBL")), again);
}

TEST_F(DeviceTable, WritersKilledMidWriteNeverLeaveATornTable) {
    VQHANDLE mc = cardController("MC", 2);
    ASSERT_NE(VQCreateSercosAxis(1, "A1", mc), 0u);
    ASSERT_NE(VQCreateSercosAxis(2, "A2", mc), 0u);
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(VQCreateControllerGroup(("G" + std::to_string(i)).c_str(), mc), 0u);
    const fs::path table = file("DEVICES.TBL");
    ASSERT_EQ(VQWriteDeviceFile(table.c_str()), 0u);
    const Bytes whole = readFile(table);
    // One controller, two axes and 40 groups make 43 records: 32 + 43 * 332 = 14308 bytes. The
    // many groups give a kill more chance to land in the middle of a write.
    ASSERT_EQ(whole.size(), 32u + 43u * 332u);
    // A fixed seed gives the same sequence of delays in every run. The remainder by 2000 turns
    // each value into a wait of 0 to 1999 microseconds before the kill.
    unsigned seed = 11;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes the same table over and over and never leaves this loop, so it
            // cannot run on into the rest of the test. Only SIGKILL ends it.
            for (;;) VQWriteDeviceFile(table.c_str());
        }
        // The product overflows on purpose; unsigned arithmetic wraps, so the sequence stays well
        // defined.
        seed = seed * 1103515245u + 12345u;
        ::usleep(seed % 2000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child's devices are a copy of the parent's, so a finished write has the same bytes
        // as the old table. Any difference means that a partial write became visible. The child
        // has been waited for, so nothing writes during the read.
        ASSERT_EQ(readFile(table), whole) << "torn after kill " << round;
    }
    // The temporary files the killed writers left go with the next write.
    ASSERT_EQ(VQWriteDeviceFile(table.c_str()), 0u);
    for (const auto& e : fs::directory_iterator(home.dir()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(DeviceTable, EthernetControllersKeepTheirDescriptors) {
    // The controller with comm type 5 is created first and the one with type 1 second. The file
    // positions checked below depend on this order.
    VQHANDLE e5 = VQCreateController(3, "Cell", 5, 0, "IP:192.168.0.17");
    VQHANDLE e1 = VQCreateController(3, "Dial", 1, 0, "modem link");
    ASSERT_NE(e5, 0u);
    ASSERT_NE(e1, 0u);
    VQCreateSercosAxis(2, "A1", e5);
    ASSERT_EQ(VQWriteDeviceFile(file("ETH.TBL").c_str()), 0u);
    Bytes bytes = readFile(file("ETH.TBL"));
    ASSERT_EQ(bytes.size(), 32u + 3 * 332);
    // The descriptor sits at offset 300 of a record. Controllers are written newest first, so
    // "Dial" holds the record at 32 and "Cell" the one at 364.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[32 + 300])), "modem link");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[32 + 332 + 300])), "IP:192.168.0.17");

    VQDestroyDevice(e5);
    VQDestroyDevice(e1);
    ASSERT_EQ(VQReadDeviceFile(file("ETH.TBL").c_str()), 0u);
    auto controllers = walk(3);
    ASSERT_EQ(controllers.size(), 2u);
    // "Dial" was read first and "Cell" second, and a walk gives the newest first, so "Cell" with
    // comm type 5 now leads. The next write puts the descriptors in that turned order.
    EXPECT_EQ(VQGetDeviceCommType(controllers[0]), 5);
    EXPECT_EQ(VQGetDeviceCommType(controllers[1]), 1);
    ASSERT_EQ(walk(1, controllers[0]).size(), 1u);
    // Written again: the list order has turned, the descriptors are kept.
    ASSERT_EQ(VQWriteDeviceFile(file("ETH2.TBL").c_str()), 0u);
    Bytes back = readFile(file("ETH2.TBL"));
    ASSERT_EQ(back.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&back[32 + 300])), "IP:192.168.0.17");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&back[32 + 332 + 300])), "modem link");
    EXPECT_EQ(name(walk(1)[0]), "A1");
}

TEST_F(DeviceTable, SerialAxisGetsItsStoredLineSettings) {
    int master = -1, slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    // The test gives up its own slave end and leaves the port to the library. The master end stays
    // open so that the line settings can be looked at later.
    close(slave);
    // The variable maps COM4 to the pseudo-terminal, so the table can name an ordinary port.
    setenv("TUNEDECK_COM4", path, 1);

    // The port name takes bytes 284 to 287, and the number byte set below lies at 289, which is
    // 321 in the file. Baud rate, data bits, parity and stop bits follow as 16-bit values from
    // 290.
    Bytes table = join({header(2), Rec().head(1, 1, 1, 1, "Drive 1")
                                       .text(284, "COM4")
                                       .u16(290, 19200)
                                       .u16(292, 8)
                                       .u16(294, 0)
                                       .u16(296, 2)
                                       .b});
    table[32 + 289] = 4; // COM number
    writeFile(file("SER.TBL"), table);
    ASSERT_EQ(VQReadDeviceFile(file("SER.TBL").c_str()), 0u);
    auto axes = walk(1);
    ASSERT_EQ(axes.size(), 1u);
    int16_t b, d, p, s;
    ASSERT_EQ(VQDeviceGetCommProperties(axes[0], &b, &d, &p, &s), 0u);
    // The getter returns a signed 16-bit value. 19200 fits, but a rate such as 38400 would come
    // back as -27136, so rates are compared as unsigned.
    EXPECT_EQ(static_cast<uint16_t>(b), 19200);
    EXPECT_EQ(s, 2);
    termios t{};
    // Both ends of a pseudo-terminal share one set of line settings, so the master shows what the
    // library set on the port.
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200); // the port itself runs at the stored rate

    // Written back byte for byte.
    ASSERT_EQ(VQWriteDeviceFile(file("SER2.TBL").c_str()), 0u);
    EXPECT_EQ(readFile(file("SER2.TBL")), table);
    VQDestroyDevice(axes[0]);
    close(master);
}

TEST_F(DeviceTable, PortsAboveNineKeepTheirWholeNumber) {
    int master = -1, slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    close(slave);
    setenv("TUNEDECK_COM12", path, 1);
    // The lower-case name goes in here, and the reading below must give back "COM12".
    VQHANDLE a = VQCreateSerialAxis(1, "Drive 12", 1, "com12");
    ASSERT_NE(a, 0u);
    ASSERT_EQ(VQDeviceSetCommProperties(a, 9600, 8, 0, 0), 0u);
    ASSERT_EQ(VQWriteDeviceFile(file("C12.TBL").c_str()), 0u);
    const Bytes bytes = readFile(file("C12.TBL"));
    ASSERT_EQ(bytes.size(), 32u + 332u);
    // The name field keeps "COM" and the first digit; the number byte the whole port.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[32 + 284])), "COM1");
    EXPECT_EQ(bytes[32 + 289], 12);
    VQDestroyDevice(a);

    ASSERT_EQ(VQReadDeviceFile(file("C12.TBL").c_str()), 0u);
    auto axes = walk(1);
    ASSERT_EQ(axes.size(), 1u);
    char port[16] = {};
    // The name field holds just "COM1", so the full name can only have been rebuilt from the
    // number byte.
    ASSERT_EQ(VQGetDeviceCommPort(axes[0], port, sizeof port), 0u);
    EXPECT_STREQ(port, "COM12");
    ASSERT_EQ(VQWriteDeviceFile(file("C12B.TBL").c_str()), 0u);
    EXPECT_EQ(readFile(file("C12B.TBL")), bytes);
    VQDestroyDevice(axes[0]);
    unsetenv("TUNEDECK_COM12");
    close(master);
}

TEST_F(DeviceTable, VersionOneFilesAreRead) {
    // The fields used here have the same offsets in version 1; the records are shorter, 302 bytes
    // instead of 332. With the wrong size the second record would be looked for in the wrong
    // place.
    Bytes v1 = join({header(1), Rec(302).head(1, 3, 3, 4, "MC").u32(292, 1).b,
                     Rec(302).head(2, 1, 2, 3, "A1").u32(284, 1).b});
    writeFile(file("V1.TBL"), v1);
    ASSERT_EQ(VQReadDeviceFile(file("V1.TBL").c_str()), 0u);
    EXPECT_EQ(walk(0).size(), 2u);
}

// Every failing reading leaves the context as it was.
struct BadTable {
    const char* what;
    Bytes bytes;
    // The code expected from VQReadDeviceFile for these bytes.
    uint32_t result;
};

// The parameter is an index into badTables(), and the DeviceTable base supplies the file helpers.
class DeviceTableFailures : public DeviceTable, public ::testing::WithParamInterface<int> {};

// Except for the short header, each table starts with a valid controller record. A reading that
// creates devices as it goes would have one to undo when the later record, or the version, turns
// out bad.
std::vector<BadTable> badTables() {
    const Bytes mc = Rec().head(1, 3, 3, 4, "MC").u32(292, 1).b;
    Bytes cut = mc;
    // Ends the second record after 200 of its 332 bytes.
    cut.resize(200);
    return {
        {"version 3", join({header(3), mc}), VQ_ERROR_READ_FILE},
        {"short header", Bytes(20, 0), VQ_ERROR_READ_FILE},
        {"cut record", join({header(2), mc, cut}), VQ_ERROR_READ_FILE},
        {"unknown class", join({header(2), mc, Rec().head(2, 7, 3, 4, "X").b}), VQ_ERROR_READ_FILE},
        {"axis of a missing controller", join({header(2), mc, Rec().head(2, 1, 2, 3, "A").u32(284, 9).b}),
         VQ_ERROR_READ_FILE},
        {"axis of a missing group",
         join({header(2), mc, Rec().head(2, 1, 2, 3, "A").u32(284, 1).u32(288, 5).b}), VQ_ERROR_READ_FILE},
        {"serial port that cannot open",
         join({header(2), mc, Rec().head(2, 1, 1, 1, "S").text(284, "COM7").b}), VQ_ERROR_READ_FILE},
        {"serial-line controller", join({header(2), mc, Rec().head(2, 3, 3, 6, "L").b}), VQ_ERROR_READ_FILE},
        {"Ethernet controller of a version-1 file",
         join({header(1), Bytes(mc.begin(), mc.begin() + 302), Rec(302).head(2, 3, 3, 5, "E").b}),
         VQ_ERROR_READ_FILE},
        {"card number 9", join({header(2), mc, Rec().head(2, 3, 3, 4, "M9").u32(292, 9).b}),
         VQ_ERROR_READ_FILE},
        {"axis with a control character",
         join({header(2), mc, Rec().head(2, 1, 2, 3, "A\r1").u32(284, 1).b}), VQ_ERROR_READ_FILE},
    };
}

TEST_P(DeviceTableFailures, LeaveTheDeviceListAsItWas) {
    // The list is built anew for each test, and the entry is copied out because the vector is gone
    // after this statement.
    const BadTable t = badTables()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(t.what);
    writeFile(file("BAD.TBL"), t.bytes);
    EXPECT_EQ(VQReadDeviceFile(file("BAD.TBL").c_str()), t.result);
    // The context was empty before the reading, so even the valid first controller must not
    // remain.
    EXPECT_TRUE(walk(0).empty());
    // Nothing left behind: a good table reads afterwards.
    writeFile(file("GOOD.TBL"), join({header(2), Rec().head(1, 3, 3, 4, "MC").u32(292, 1).b}));
    EXPECT_EQ(VQReadDeviceFile(file("GOOD.TBL").c_str()), 0u);
}

// The range is half open, indices 0 to 10 for the 11 entries of badTables(). A new entry needs a
// higher end to be run, and an end beyond the list would index past the vector.
INSTANTIATE_TEST_SUITE_P(Tables, DeviceTableFailures, ::testing::Range(0, 11));

TEST_F(DeviceTable, ArgumentsAndExistingDevices) {
    // A null path gives a different code for reading than for writing. A missing file and a
    // missing folder both give the open error.
    EXPECT_EQ(VQReadDeviceFile(nullptr), VQ_ERROR_FIND_FILE);
    EXPECT_EQ(VQWriteDeviceFile(nullptr), VQ_ERROR_OPEN_FILE);
    EXPECT_EQ(VQReadDeviceFile(file("none.tbl").c_str()), VQ_ERROR_OPEN_FILE);
    EXPECT_EQ(VQWriteDeviceFile((home.dir() / "no" / "dir.tbl").c_str()), VQ_ERROR_OPEN_FILE);
    writeFile(file("EMPTY.TBL"), header(2));
    // A header with no records is a valid table of no devices. The context is still empty
    // afterwards, so the refusal below comes from the controller created in between and not from
    // this file.
    EXPECT_EQ(VQReadDeviceFile(file("EMPTY.TBL").c_str()), 0u);
    cardController();
    EXPECT_EQ(VQReadDeviceFile(file("EMPTY.TBL").c_str()), VQ_ERROR_CONFIG_EXISTS);
}
