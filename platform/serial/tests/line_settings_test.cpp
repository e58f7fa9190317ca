/*
 * Checks the parts of the serial library that need no open device. Settings texts are parsed,
 * written back and refused with exact messages, then carried into a termios structure and decoded
 * again. The remaining tests cover the error flag word, COM names and the order of sources for a
 * port's device path. That last test changes process-wide state, namely environment variables and
 * the port resolver, and puts it back before it ends.
 */
#include "platform/serial.h"
#include "termios_map.h"
#include "platform/profile.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace tunedeck::serial;

namespace {

// One accepted text with the fields it must parse to; canonical is what text() writes back, which
// differs from the input only in the case of the parity letter.
struct Good {
    const char* text;
    uint32_t baud;
    Parity parity;
    int dataBits;
    int stopBits;
    const char* canonical;
};

// Together the rows use each of the five parities, data bits from 5 to 8 and both stop bit counts,
// with parity letters in either case.
const Good kGood[] = {
    {"9600,N,8,1", 9600, Parity::None, 8, 1, "9600,N,8,1"},
    {"19200,N,8,1", 19200, Parity::None, 8, 1, "19200,N,8,1"},
    {"110,E,7,2", 110, Parity::Even, 7, 2, "110,E,7,2"},
    {"300,o,5,1", 300, Parity::Odd, 5, 1, "300,O,5,1"},
    {"38400,m,6,2", 38400, Parity::Mark, 6, 2, "38400,M,6,2"},
    {"57600,S,8,1", 57600, Parity::Space, 8, 1, "57600,S,8,1"},
    {"115200,n,8,2", 115200, Parity::None, 8, 2, "115200,N,8,2"},
    {"1200,e,7,1", 1200, Parity::Even, 7, 1, "1200,E,7,1"},
};

TEST(LineSettings, ParsesSettingsTextsAndWritesThemBack) {
    for (const auto& g : kGood) {
        SCOPED_TRACE(g.text);
        LineSettings s = LineSettings::parse(g.text);
        EXPECT_EQ(s.baud, g.baud);
        EXPECT_EQ(s.parity, g.parity);
        EXPECT_EQ(s.dataBits, g.dataBits);
        EXPECT_EQ(s.stopBits, g.stopBits);
        EXPECT_EQ(s.text(), g.canonical);
        // The written text must parse to an equal value, so settings can be stored as text and
        // read again without loss.
        EXPECT_EQ(LineSettings::parse(s.text()), s);
    }
    EXPECT_EQ(LineSettings{}.text(), "9600,N,8,1");
}

TEST(LineSettings, RefusesBadTextsNamingTheField) {
    const std::string four = ": expected four fields: baud rate,parity,data bits,stop bits";
    // Fields are counted before they are read: "9600,,8,1" has four and fails on its empty parity,
    // while a trailing comma makes five and fails as a whole. A baud rate that reads as a number
    // but is not offered appears bare, as 9601; one that does not read as a number, or is too
    // large like 99999999999, appears in quotes. Spaces are not trimmed.
    const std::pair<const char*, std::string> kBad[] = {
        {"9600,N,8,1.5", "Invalid stop bits: \"1.5\": 1.5 stop bits are not supported"},
        {"9600,X,8,1", "Invalid parity: \"X\""},
        {"9600,NN,8,1", "Invalid parity: \"NN\""},
        {"9600,,8,1", "Invalid parity: \"\""},
        {"9601,N,8,1", "Invalid baud rate: 9601"},
        {"14400,N,8,1", "Invalid baud rate: 14400"},
        {"0,N,8,1", "Invalid baud rate: 0"},
        {"fast,N,8,1", "Invalid baud rate: \"fast\""},
        {" 9600,N,8,1", "Invalid baud rate: \" 9600\""},
        {"-9600,N,8,1", "Invalid baud rate: \"-9600\""},
        {"99999999999,N,8,1", "Invalid baud rate: \"99999999999\""},
        {"9600,N,9,1", "Invalid data bits: \"9\""},
        {"9600,N,4,1", "Invalid data bits: \"4\""},
        {"9600,N,,1", "Invalid data bits: \"\""},
        {"9600,N,8,3", "Invalid stop bits: \"3\""},
        {"9600,N,8,0", "Invalid stop bits: \"0\""},
        {"9600,N,8,1 ", "Invalid stop bits: \"1 \""},
        {"garbage", "Invalid settings \"garbage\"" + four},
        {"", "Invalid settings \"\"" + four},
        {"9600,N,8", "Invalid settings \"9600,N,8\"" + four},
        {"9600,N,8,1,", "Invalid settings \"9600,N,8,1,\"" + four},
        {"9600;N;8;1", "Invalid settings \"9600;N;8;1\"" + four},
    };
    for (const auto& [text, message] : kBad) {
        SCOPED_TRACE(text);
        try {
            LineSettings::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::BadSettings);
            EXPECT_EQ(std::string(e.what()), message);
            // No system call is involved in refusing a text, so the error must carry no system
            // error number.
            EXPECT_EQ(e.sysError(), 0);
        }
    }
}

TEST(LineSettings, ValidateRefusesValuesBuiltInCode) {
    // Takes a copy and turns the outcome into text, so an accepted value and a refusal can be
    // compared in the same way.
    auto message = [](LineSettings s) {
        try {
            s.validate();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    LineSettings s;
    EXPECT_EQ(message(s), "accepted");
    s.stopBits = 3;
    EXPECT_EQ(message(s), "Invalid stop bits: 3");
    // Back to the defaults before each change, so that just one field is wrong and the message can
    // only be about that one.
    s = {};
    s.dataBits = 4;
    EXPECT_EQ(message(s), "Invalid data bits: 4");
    s = {};
    // The enumerators stand for their letters, so a value cast from 'Z' is reported as "Z".
    s.parity = static_cast<Parity>('Z');
    EXPECT_EQ(message(s), "Invalid parity: \"Z\"");
    s = {};
    // A rate must match the list exactly; 56000 is not rounded to the nearby 57600.
    s.baud = 56000;
    EXPECT_EQ(message(s), "Invalid baud rate: 56000");
}

TEST(LineSettings, BaudRateList) {
    std::vector<uint32_t> got(supportedBaudRates().begin(), supportedBaudRates().end());
    // Compares the order as well as the content, so the list must stay ascending. Rates missing
    // here, such as 14400, are the ones parse refuses.
    EXPECT_EQ(got, (std::vector<uint32_t>{110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
                                           57600, 115200}));
}

// The termios bits of each setting. A pseudo-terminal forces 8 data bits and no parity
// enable, so these are checked here on the structure itself.
TEST(TermiosMapping, EncodesEachSettingAndDecodesItBack) {
    struct Row {
        const char* text;
        speed_t speed;
        tcflag_t size;
        bool parenb, parodd, cmspar, cstopb;
    };
    // Mark and space parity are built from the odd and even forms with CMSPAR added: M sets
    // PARENB, PARODD and CMSPAR, S the same without PARODD. The last row has no parity with 7 data
    // bits, which shows that the size does not depend on parity.
    const Row rows[] = {
        {"9600,N,8,1", B9600, CS8, false, false, false, false},
        {"19200,E,7,1", B19200, CS7, true, false, false, false},
        {"110,O,6,2", B110, CS6, true, true, false, true},
        {"57600,M,5,1", B57600, CS5, true, true, true, false},
        {"115200,S,8,2", B115200, CS8, true, false, true, true},
        {"38400,N,7,2", B38400, CS7, false, false, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        termios t{};
        // Start from every bit set, so the encoder must clear what it does not want.
        t.c_cflag = ~static_cast<tcflag_t>(0) & ~static_cast<tcflag_t>(CBAUD | CBAUDEX);
        // Input parity checking starts switched on, so the rows without parity show that the
        // encoder turns it off; it has to follow PARENB.
        t.c_iflag = INPCK;
        detail::encodeLine(t, LineSettings::parse(r.text));
        EXPECT_EQ(cfgetospeed(&t), r.speed);
        EXPECT_EQ(cfgetispeed(&t), r.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, r.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, r.parenb);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, r.parodd);
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, r.cmspar);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.cstopb);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, r.parenb);
        // Compared through text() on both sides, so each field has to survive the way into termios
        // and back.
        EXPECT_EQ(detail::decodeLine(t).text(), LineSettings::parse(r.text).text());
    }
}

TEST(TermiosMapping, RawModeAndHandshake) {
    termios t{};
    // Starts from what a line-editing terminal would have, plus hardware flow control and a
    // blocking read, so that makeRaw has something to clear in each group of flags.
    t.c_iflag = ICRNL | IXON | ISTRIP | IGNCR | INLCR | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag = CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    detail::makeRaw(t);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | IGNCR | INLCR | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // CRTSCTS is part of the mask but not of the expected value, so this also demands that makeRaw
    // switches hardware flow control off.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(detail::decodeHandshake(t), Handshake::None);

    // The first flag of each pair expects CRTSCTS, the second expects IXON and IXOFF together.
    const std::pair<Handshake, std::pair<bool, bool>> rows[] = {
        {Handshake::RtsCts, {true, false}},
        {Handshake::XonXoff, {false, true}},
        {Handshake::RtsCtsXonXoff, {true, true}},
        {Handshake::None, {false, false}},
    };
    // The same structure is used for each row, so going from RtsCts to XonXoff works only if the
    // encoder also clears the bits of the previous choice.
    for (const auto& [h, bits] : rows) {
        detail::encodeHandshake(t, h);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, bits.first);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), bits.second);
        EXPECT_EQ(detail::decodeHandshake(t), h);
    }
}

TEST(LineErrors, FlagWord) {
    EXPECT_EQ(LineErrors{}.flags(), 0u);
    EXPECT_FALSE(LineErrors{}.any());
    LineErrors e;
    e.framing = 2;
    e.breaks = 1;
    // The word tells which kinds of error occurred, not how often: two framing errors and one
    // break give 0x18, just as one of each would.
    EXPECT_EQ(e.flags(), kErrorFraming | kErrorBreak);
    EXPECT_EQ(e.flags(), 0x18u);
    e = {};
    e.overrun = 1;
    e.parity = 1;
    // Five lost characters still set a single flag, and with overrun and parity the word becomes
    // 0x07.
    e.bufferOverrun = 5;
    EXPECT_EQ(e.flags(), 0x07u);
    EXPECT_TRUE(e.any());
}

TEST(ComNames, NumberFromName) {
    // Upper and lower case are both accepted and the range ends at 255. A leading zero, a sign, a
    // trailing space or a missing number makes the name unknown, so each port has one number
    // spelling.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"COM1", 1},          {"com12", 12},        {"Com255", 255},      {"COM256", std::nullopt},
        {"COM0", std::nullopt}, {"COM01", std::nullopt}, {"COM", std::nullopt}, {"COM1 ", std::nullopt},
        {"LPT1", std::nullopt}, {"COM-1", std::nullopt}, {"", std::nullopt}, {"COM1000", std::nullopt},
    };
    for (const auto& [name, n] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(comNumberFromName(name), n);
    }
}

TEST(ComNames, PathFromEnvironmentThenResolverThenConfigurationThenDefault) {
    char home[] = "/tmp/serial-home-XXXXXX";
    // A fresh home directory keeps the user's own configuration file from deciding the paths
    // expected below.
    ASSERT_NE(::mkdtemp(home), nullptr);
    ::setenv("TUNEDECK_HOME", home, 1);
    ::unsetenv("TUNEDECK_COM3");
    // The default counts from zero where COM numbers count from one, so port 1 is ttyS0 and port
    // 255 is ttyS254.
    EXPECT_EQ(portPath(1), "/dev/ttyS0");
    EXPECT_EQ(portPath(3), "/dev/ttyS2");
    EXPECT_EQ(portPath(255), "/dev/ttyS254");

    // Answers for port 3 only; port 5 gets nullopt and falls through to the default, ttyS4.
    setPortResolver([](int n) -> std::optional<std::string> {
        if (n == 3) return std::string("/dev/ttyUSB0");
        if (n == 4) return std::string();  // empty: not configured
        return std::nullopt;
    });
    EXPECT_EQ(portPath(3), "/dev/ttyUSB0");
    EXPECT_EQ(portPath(4), "/dev/ttyS3");
    EXPECT_EQ(portPath(5), "/dev/ttyS4");

    ::setenv("TUNEDECK_COM3", "/dev/pts/77", 1);
    // The resolver still answers for port 3 here, so this shows that the environment variable is
    // asked first.
    EXPECT_EQ(portPath(3), "/dev/pts/77");
    ::setenv("TUNEDECK_COM3", "", 1);  // empty counts as unset
    EXPECT_EQ(portPath(3), "/dev/ttyUSB0");
    ::unsetenv("TUNEDECK_COM3");

    // The resolver is shared by the whole process. It has to be removed here, both for the
    // configuration check below and so that later tests do not inherit it.
    setPortResolver(nullptr);
    EXPECT_EQ(portPath(3), "/dev/ttyS2");

    // Without a resolver, the [Ports] section of the configuration file maps the name.
    const std::string ini = std::string(home) + "/config/tunedeck.ini";
    // Port 3 resolved to the default just before this write and to the new entry right after it,
    // so the configuration is looked up again and not remembered from the earlier call.
    ASSERT_TRUE(tunedeck::profile::writeString(ini, "Ports", "COM3", "/dev/ttyACM0"));
    EXPECT_EQ(portPath(3), "/dev/ttyACM0");
    EXPECT_EQ(portPath(4), "/dev/ttyS3");
    std::filesystem::remove_all(home);
    ::unsetenv("TUNEDECK_HOME");

    // The numbers just outside 1 to 255, and a negative one, must raise an error instead of
    // yielding a path such as ttyS-1.
    for (int bad : {0, -1, 256}) {
        try {
            portPath(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::InvalidPort);
            EXPECT_EQ(std::string(e.what()), "Invalid port number: " + std::to_string(bad));
        }
    }
}

} // namespace
