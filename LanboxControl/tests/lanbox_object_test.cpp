// The Lanbox object in process: the exception guards and the log, the switches, the
// registration entries, the encoding, the error texts and the index checks.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "lanbox/errors.h"
#include "lanbox/lanbox_object.h"
#include "lanbox/lanbox_server.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;

namespace {

// Binary mode keeps line ends untranslated, so the log can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An exception thrown inside a method must not reach the caller. It becomes kS_FALSE, one line in
// the log and one notice, and the object stays usable afterwards.
TEST(LanboxObject, ExceptionInAMethodIsLoggedToldAndGivesFalse) {
    lanbox_test::TempDir dir;
    auto settings = std::make_shared<ServerSettings>();
    settings->logDirectory = dir.path;
    // The hook receives the method's name and throws for two of them only, so that a third method
    // can show the normal path on the same object.
    settings->methodHook = [](std::string_view method) {
        if (method == "IGetIPTableInfo" || method == "ISendFile") throw std::runtime_error("boom");
    };
    IPTable table;
    Lanbox object(settings, table);
    // Takes no object as argument, so it is asked only after the constructor has received the
    // settings. The check below confirms that the log lies in the temporary directory.
    const auto log = LogFilePath();
    ASSERT_EQ(log.parent_path(), dir.path);
    const std::string name = log.filename().string();
    // rfind with position 0 tries only the start of the string, so this tests for a prefix. The
    // date and time part in between is left unchecked because it changes from run to run.
    EXPECT_EQ(name.rfind("LanboxLog ", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ").log") << name;

    std::string a, b, c, d;
    int32_t error = 7;
    // Opened before the first failing call so that it collects the notices of both; take() hands
    // them over further down.
    NoticeScope scope;
    EXPECT_EQ(object.IGetIPTableInfo(&a, &b, &c, &d, &error), kS_FALSE);
    std::string fileName = "send x", path = "/nonexistent", response;
    // Index 0 has no controller in this empty table, so kS_FALSE alone would not prove much. The
    // log line and the notice are what show that the exception was the cause.
    EXPECT_EQ(object.ISendFile(0, &fileName, &path, &response, &error), kS_FALSE);
    // A method without the hook's exception runs normally.
    int32_t count = -1;
    EXPECT_EQ(object.IGetNumberIPTableEntries(&count, &error), kS_OK);
    EXPECT_EQ(count, 0);

    // The whole file is compared: two lines in call order and nothing from the method that
    // succeeded.
    EXPECT_EQ(readText(log), "Exception Caught!  IGetIPTableInfo caused an exception.\n"
                             "Exception Caught!  ISendFile caused an exception.\n");
    const auto notices = scope.take();
    ASSERT_EQ(notices.size(), 2u);
    // The notice carries the same sentence as the log, without the line feed.
    EXPECT_EQ(notices[0], (Notice{"Vantorq LanboxControl Debug Message", 16,
                                  "Exception Caught!  IGetIPTableInfo caused an exception."}));
}

// Bad input must come back as kS_FALSE with a specific code in error, never as a crash. Codes are
// the server's error base combined with a number by bitwise OR.
TEST(LanboxObject, IndexChecksAndBadArguments) {
    lanbox_test::TempDir dir;
    auto settings = std::make_shared<ServerSettings>();
    settings->logDirectory = dir.path;
    IPTable table;
    Lanbox object(settings, table);
    std::string cmd = "VER", response = "junk";
    int32_t error = -1;
    // Index 128 lies outside the table and gives 388. Index 5 below is inside it but has no
    // controller, which gives 389. The destroy and reconnect methods make the same distinction.
    EXPECT_EQ(object.IExecuteCmdResponse(128, &cmd, &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 388);
    EXPECT_EQ(object.IExecuteCmdResponse(5, &cmd, &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 389);
    EXPECT_EQ(object.IDestroyController(-1, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 388);
    EXPECT_EQ(object.IReconnectController(3, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 389);

    // Unknown serial: index -1 and 396.
    std::string empty, serial = "NOPE", ip;
    // Starts at 0, which is a valid index, so the -1 checked below must have been set by the
    // failing call.
    int32_t index = 0;
    EXPECT_EQ(object.ICreateController(&empty, &empty, &serial, -1, &index, &error, &ip), kS_FALSE);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(error, kServerErrorBase | 396);
    // Nothing given at all; a DIP switch nobody has.
    EXPECT_EQ(object.ICreateController(&empty, &empty, &empty, -1, &index, &error, &ip), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 395);
    EXPECT_EQ(object.ICreateController(&empty, &empty, &empty, 3, &index, &error, &ip), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 405);
    // An address no entry has.
    std::string address = "10.1.2.3";
    // The address goes in the first argument and the serial number in the third. Each kind of
    // failed search has its own code: 393 for the address, 396 for the serial number.
    EXPECT_EQ(object.ICreateController(&address, &empty, &empty, -1, &index, &error, &ip), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 393);

    // Opened only now, so the single notice counted below belongs to the call with the null
    // pointer.
    NoticeScope scope;
    EXPECT_EQ(object.ICreateController(nullptr, &empty, &empty, -1, &index, &error, &ip), kS_FALSE);
    const auto notices = scope.take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "ICreateController received bad pointers for one or all of the parameters.");
}

TEST(LanboxObject, ErrorMessages) {
    // Picks one code from each kind of result: an ordinary text, the gap at 202, the lone entry
    // 100, and two codes not built from kServerErrorBase. Of those, 0x7FFF0000 | 204 still finds
    // text 204, while -1, with all its bits set, gets the fallback.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {kServerErrorBase | 389, "There is not an open connection to the controller at the requested IP "
                                 "address.  Please reestablish communication by restarting your application."},
        {kServerErrorBase | 202, "Unknown error message (IGetErrorMessage)"},
        {kServerErrorBase | 100, "LanboxControl"},
        {0x7FFF0000 | 204, "Failed to open IP Pool file"},
        {-1, "Unknown error message (IGetErrorMessage)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorMessageText(c.code), c.text) << c.code;
}

// The ids lie mostly at the first and last place of each family, such as 217 and 221 or 237 and
// 247, where a table shifted by one entry would show up at once.
TEST(LanboxObject, SocketErrorFamilyTexts) {
    // Texts are compared character by character, so blanks and punctuation count: 343 and 362 end
    // in blanks, and 288 ends with a full stop while 281 does not. The last three ids lie in gaps
    // or past the end and must give the fallback text.
    const struct {
        int32_t id;
        const char* text;
    } cases[] = {
        {216, "CLI pipe creation failed"},
        {217, "Sockets initialization failed:  The underlying network subsystem is not ready for "
              "network communication."},
        {221, "Sockets initialization failed:  The lpWSAData is not a valid pointer."},
        {222, "Retrieving host name failed:  The name parameter is not a valid part of the user "
              "address space, or the buffer size specified by namelen parameter is too small to "
              "hold the complete host name."},
        {226, "Retrieving host name failed:  Uknown reason."},
        {227, "Retrieving list of Host IP addresses failed:  A successful WSAStartup call must "
              "occur before using this function."},
        {229, "Retrieving list of Host IP addresses failed:  Authoritative answer host not found."},
        {236, "Retrieving list of Host IP addresses failed:  Unknown Reason"},
        {237, "RBOOTP socket creation failed:  A successful WSAStartup call must occur before "
              "using this function."},
        {246, "RBOOTP socket creation failed:  The file handle supplied is not valid."},
        {247, "RBOOTP socket creation failed:  Unknown Error"},
        {248, "RBOOTP socket set options failed:  A successful WSAStartup call must occur before "
              "using this function."},
        {253, "RBOOTP socket set options failed:  Connection has timed out when SO_KEEPALIVE is "
              "set."},
        {257, "RBOOTP socket set options failed:  Unknown Error"},
        {258, "RBOOTP socket send to failed:  A successful WSAStartup call must occur before using "
              "this function."},
        {278, "RBOOTP socket send to failed:  A destination address is required."},
        {280, "RBOOTP socket send to failed:  The connection has been dropped, because of a "
              "network failure or because the system on the other end went down without notice."},
        {281, "RBOOTP socket send to failed:  Unknown Error"},
        {282, "RBOOTP socket close failed:  A successful WSAStartup call must occur before using "
              "this function."},
        {287, "RBOOTP socket close failed:  The socket is marked as nonblocking and SO_LINGER is "
              "set to a nonzero time-out value."},
        {288, "RBOOTP socket close failed:  Unknown Error."},
        {289, "RBOOTP IP allocation failed:  There are not enough IP addresses in the IP file to "
              "support the number of MCs on network."},
        {292, "TCPIP CreateController Failed: Release Mutex failed."},
        {293, "Controller object socket creation failed:  A successful WSAStartup call must occur "
              "before using this function."},
        {303, "Controller object socket creation failed:  Unknown Reason"},
        {304, "Controller object socket set options failed:  A successful WSAStartup call must "
              "occur before using this function."},
        {312, "Controller object socket set options failed:  The descriptor is not a socket."},
        {313, "Controller object socket set options failed:  Unknown Reason"},
        {314, "Controller object CLI pipe creation failed:  Unknown Reason"},
        {316, "Controller object message handler thread creation failed:  Unknown Reason"},
        {317, "Controller object could not connect to socket:  A successful WSAStartup call must "
              "occur before using this function."},
        {324, "Controller object could not connect to socket:  Addresses in the specified family "
              "cannot be used with this socket."},
        {325, "Could not connect to the controller.  Most likely someone else is connected to the "
              "controller already."},
        {326, "Controller object could not connect to socket:  The name or the namelen parameter "
              "is not a valid part of the user address space, the namelen parameter is too small, "
              "or the name parameter contains incorrect address format for the associated address "
              "family."},
        {332, "Controller object could not connect to socket:  Attempt to connect timed out "
              "without establishing a connection."},
        {335, "Controller object could not connect to socket:  Unknown Reason"},
        {336, "Controller object could not set I/O for socket:  A successful WSAStartup call must "
              "occur before using this function."},
        {339, "Controller object could not set I/O for socket:  The descriptor s is not a socket."},
        {341, "Controller object could not set I/O for socket:  Unknown Reason"},
        {342, "Execute command failed on socket send:  A successful WSAStartup call must occur "
              "before using this function."},
        {343, "Execute command failed on socket send:  The network subsystem has failed. "},
        {350, "Execute command failed on socket send:  The socket is not connected."},
        {360, "Execute command failed on socket send:  The connection has been dropped, because of "
              "a network failure or because the system on the other end went down without "
              "notice."},
        {361, "Execute command failed on socket send:  Unknown Error"},
        {362, "Controller Execute command failed:  Mutex timed out  "},
        {202, "Unknown error message (IGetErrorMessage)"},
        {206, "Unknown error message (IGetErrorMessage)"},
        {407, "Unknown error message (IGetErrorMessage)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorMessageText(kServerErrorBase | c.id), c.text) << c.id;
}

// Walks the whole id range instead of samples, so a text that is added, dropped or moved to
// another id fails here and the expected ranges have to be changed with it.
TEST(LanboxObject, ErrorTableHasItsTwoHundredAndFiveTexts) {
    // 100, 201, 203 to 205 and 207 to 406, each family prefix followed by two blanks.
    const std::string unknown = "Unknown error message (IGetErrorMessage)";
    int count = 0;
    // Begins at -1, which stays -1 after the OR with the base, and ends at 0x7FFF, far beyond the
    // last text at 406.
    for (int32_t id = -1; id <= 0x7FFF; ++id) {
        // The ranges add up to the count checked at the end: 1 + 1 + 3 + 200 = 205, where 207 to
        // 406 makes 200.
        const bool expected =
            id == 100 || id == 201 || (id >= 203 && id <= 205) || (id >= 207 && id <= 406);
        const std::string text = ErrorMessageText(kServerErrorBase | id);
        EXPECT_EQ(text != unknown, expected) << id;
        // Applies to the fallback text too. A longer message must stay within 1023 characters.
        EXPECT_LE(text.size(), 1023u) << id;
        // The comparison adds 1 for a known text and 0 for the fallback.
        count += text != unknown;
    }
    EXPECT_EQ(count, 205);
}

// Pins the byte layout shared by Writer and Reader, so both have to change together.
TEST(LanboxProtocol, EncodingRoundTripAndTruncation) {
    Writer w;
    // The string is given with an explicit length because it contains a NUL; a plain literal would
    // end after "a".
    w.i32(-2).bstr(std::string_view("a\0b", 3)).bstr(std::optional<std::string>()).i8(-128)
        .notices({Notice{"T", 64, "x"}});
    // Integers are four bytes, low byte first, so -2 is FE FF FF FF. A string is its length
    // followed by its bytes; a missing one is the length FF FF FF FF with no bytes, which keeps it
    // apart from an empty one. The 8-bit -128 is the single byte 0x80. Notices start with their
    // count, 1, and then give title, the number 64 and text for each. In all 34 bytes.
    const std::vector<uint8_t> expect = {0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 0, 'b', 0xFF, 0xFF,
                                         0xFF, 0xFF, 0x80, 1, 0, 0, 0, 1, 0, 0, 0, 'T', 64, 0, 0, 0,
                                         1, 0, 0, 0, 'x'};
    EXPECT_EQ(w.bytes(), expect);
    // The bytes carry no type marks, so values have to be read in exactly the order in which they
    // were written.
    Reader r(w.bytes());
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.bstr(), std::string("a\0b", 3));
    EXPECT_EQ(r.bstr(), std::nullopt);
    EXPECT_EQ(r.i8(), -128);
    EXPECT_EQ(r.notices(), (std::vector<Notice>{{"T", 64, "x"}}));
    EXPECT_TRUE(r.atEnd());
    // A string longer than what is left, and a read past the end.
    for (size_t cut = 0; cut < expect.size(); ++cut) {
        Reader t(expect.data(), cut);
        // The reads go on after one has failed, so each must cope with a reader that has already
        // run out.
        t.i32();
        t.bstr();
        t.bstr();
        t.i8();
        t.notices();
        // At cut 0 there are no bytes left either, yet atEnd() must be false: it stands for a
        // complete read without failure, not merely for an empty rest.
        EXPECT_FALSE(t.atEnd()) << cut;
    }
}

// A switch starts with '-' or '/' and is matched without regard to case. In these cases the last
// argument decides: "-RegServer x" gives None, while "-x /UnregServer" gives UnregServer. An empty
// argument list also gives None.
TEST(LanboxSwitch, CommandLines) {
    const struct {
        std::vector<std::string> args;
        Switch expect;
    } cases[] = {
        {{"-RegServer"}, Switch::RegServer},
        {{"/regserver"}, Switch::RegServer},
        {{"-UNREGSERVER"}, Switch::UnregServer},
        {{"/unregserver"}, Switch::UnregServer},
        {{"-Embedding"}, Switch::None},
        {{"-RegServer", "x"}, Switch::None},
        {{"-x", "/UnregServer"}, Switch::UnregServer},
        {{"RegServer"}, Switch::None},
        {{}, Switch::None},
    };
    for (const auto& c : cases) {
        // Joined only for the failure message, to show which command line went wrong.
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(ParseSwitch(c.args), c.expect) << line;
    }
}

TEST(LanboxRegistration, WritesAndRemovesEntries) {
    lanbox_test::TempDir dir;
    // The registry is backed by a file in the temporary directory, so the test touches no real
    // settings.
    registry::Registry reg(dir.path / "registry.ini");
    // A foreign class beside the server's own, written first to prove at the end that
    // unregistering removes only the server's keys and not their shared parent.
    reg.setString("HKEY_CLASSES_ROOT\\CLSID\\{other}", "", "kept");
    ASSERT_TRUE(RegisterServer(reg, "/opt/td/vqtcpip"));
    EXPECT_EQ(reg.getString(kLocalServerKey, ""), "/opt/td/vqtcpip");
    // The name without a version points to the versioned one, so clients can ask for the current
    // version.
    EXPECT_EQ(reg.getString("HKEY_CLASSES_ROOT\\LanboxControl.Lanbox\\CurVer", ""), "LanboxControl.Lanbox.1");
    // Class and application have separate identifiers that differ only in the end of the first
    // group, 7E31 against 7E22, so they are easily mixed up when editing.
    EXPECT_EQ(reg.getString("HKEY_CLASSES_ROOT\\CLSID\\{3C1A7E31-9D4B-4F60-A8E2-6B5D0F3C9A11}", "AppID"),
              "{3C1A7E22-9D4B-4F60-A8E2-6B5D0F3C9A11}");
    // The entry for the executable's name must lead to the same application identifier as the
    // class does.
    EXPECT_EQ(reg.getString("HKEY_CLASSES_ROOT\\AppID\\LanboxControl.EXE", "AppID"),
              "{3C1A7E22-9D4B-4F60-A8E2-6B5D0F3C9A11}");
    ASSERT_TRUE(UnregisterServer(reg));
    EXPECT_FALSE(reg.keyExists(kLocalServerKey));
    EXPECT_FALSE(reg.keyExists("HKEY_CLASSES_ROOT\\LanboxControl.Lanbox"));
    // Parent keys and other classes stay.
    EXPECT_EQ(reg.getString("HKEY_CLASSES_ROOT\\CLSID\\{other}", ""), "kept");
}

TEST(LanboxRegistration, DefaultsMakeTheServerReachableAndKeepWhatIsSet) {
    lanbox_test::TempDir dir;
    registry::Registry reg(dir.path / "registry.ini");
    // Not created here: WriteServerDefaults has to make the folder before it can put the pool file
    // in it.
    const auto data = dir.path / "data";
    ASSERT_TRUE(WriteServerDefaults(reg, data));
    const auto pool = data / kDefaultPoolFileName;
    // The stored path must be the file that was really made, because the checks below open it by
    // that same path.
    EXPECT_EQ(reg.getString(kServerRegistryKey, "IP Pool File Path"), pool.string());
    EXPECT_EQ(reg.getString(kServerRegistryKey, "RBOOTP Destination"), "255.255.255.255");
    EXPECT_EQ(reg.getDword(kServerRegistryKey, "RBOOTP Port"), 5002u);
    EXPECT_EQ(reg.getDword(kServerRegistryKey, "Controller Port"), 5001u);
    // The pool file exists with its comment and names no address.
    std::ifstream in(pool);
    std::string first;
    std::getline(in, first);
    // The first ten characters are exactly "# IP pool:"; the rest of the comment line is free to
    // change.
    EXPECT_EQ(first.substr(0, 10), "# IP pool:");
    IPPool items;
    ASSERT_TRUE(ReadIPPoolFile(pool, items));
    // A line that is no address may still come back as an item, marked unusable. The loop accepts
    // that as well as an empty list, but no usable address.
    for (const auto& item : items) EXPECT_TRUE(item.unusable);

    // A second registration keeps the user's settings and pool file.
    reg.setString(kServerRegistryKey, "RBOOTP Destination", "127.0.0.1");
    // Opening with the default mode empties the file first, and the temporary stream is closed at
    // the end of the statement, so the new content is on disk before the next call.
    std::ofstream(pool) << "10.0.0.5\n";
    ASSERT_TRUE(WriteServerDefaults(reg, data));
    EXPECT_EQ(reg.getString(kServerRegistryKey, "RBOOTP Destination"), "127.0.0.1");
    ASSERT_TRUE(ReadIPPoolFile(pool, items));
    // If the second call had written the default pool file again, this address would be gone.
    EXPECT_EQ(items[0].address, "10.0.0.5");
    // A pool path that is set but names a missing file: the file is made there.
    const auto elsewhere = dir.path / "other" / "pool.txt";
    reg.setString(kServerRegistryKey, "IP Pool File Path", elsewhere.string());
    ASSERT_TRUE(WriteServerDefaults(reg, data));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

} // namespace
