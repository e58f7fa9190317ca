// Command and file routing against a played card, reply normalisation, the last device
// error, error texts and the card data exports.
#include "api_fixture.h"

#include <cstring>

using namespace vqtest;

// Fixture of the card tests: controller MC on card 1, with a Sercos axis and a group that both
// name it as their controller. A test queues what the played card answers in `card->replies`,
// calls an export, then reads in `card->exchanges` what reached the card. With nothing queued the
// commands still succeed, so tests that only look at routing leave `replies` alone.
class Routing : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The controller comes first because the axis and the group are created with its handle.
        mc = cardController("MC", 1);
        axis = VQCreateSercosAxis(2, "A1", mc);
        group = VQCreateControllerGroup("G", mc);
    }
    // The text of the last device error as the library kept it. The return code is dropped and the
    // buffer starts zeroed, so a lookup that writes nothing reads as an empty string; tests that
    // care about the code call the export directly.
    std::string raw() {
        char buf[600] = {};
        VQErrorGetOriginalDeviceMessage(buf, sizeof buf);
        return buf;
    }
    VQHANDLE mc = 0, axis = 0, group = 0;
};

TEST_F(Routing, SuccessfulCardCommand) {
    card->replies = {{true, 0, "MC-1\r\n"}};
    char reply[100];
    EXPECT_EQ(VQExecuteCmdResponse(mc, "?sys.name", reply, sizeof reply), 0u);
    EXPECT_STREQ(reply, "MC-1");
    ASSERT_EQ(card->exchanges.size(), 1u);
    EXPECT_EQ(card->exchanges[0].card, 1);
    EXPECT_EQ(card->exchanges[0].timeout, 0x540BE400u);
    // The card is offered one character less than the caller's buffer, 100 - 1 = 99, which leaves
    // room for a terminator.
    EXPECT_EQ(card->exchanges[0].replySize, 99u);
    EXPECT_EQ(raw(), std::strerror(0)); // the system's success text
    VQApiErrorCode code = 1;
    // Starts non-empty so that the empty string checked below shows the failed lookup cleared it.
    char text[50] = "x";
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), VQ_ERROR_MESSAGE_NOT_FOUND);
    EXPECT_STREQ(text, "");
}

TEST_F(Routing, ReplyLineEnds) {
    struct Case {
        const char* sent;
        const char* got;
    };
    // At most one line end is taken off the tail: "abc\r\n\r\n" keeps its first CR LF. An LF CR
    // pair inside the text is turned round to CR LF, while a lone LF or a doubled CR inside stays
    // as sent. A reply of a single CR becomes empty.
    const Case cases[] = {
        {"abc\n\r", "abc"},          {"abc\r\n", "abc"},   {"abc\r\n\r\n", "abc\r\n"},
        {"a\n\rb\n\rc", "a\r\nb\r\nc"}, {"a\nb", "a\nb"}, {"\r", ""},
        {"", ""},                    {"a\r\rb", "a\r\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        card->replies = {{true, 0, c.sent}};
        char reply[64];
        EXPECT_EQ(VQExecuteCmdResponse(axis, "x", reply, sizeof reply), 0u);
        EXPECT_STREQ(reply, c.got);
    }
}

TEST_F(Routing, SercosAxisAndGroupGoToTheirControllersCard) {
    VQHANDLE mc3 = cardController("MC3", 3);
    card->active = {1, 3};
    // Same axis number as the fixture's A1 but under the controller on card 3, so only the parent
    // handle can decide which card gets the command.
    VQHANDLE a3 = VQCreateSercosAxis(2, "B1", mc3);
    EXPECT_EQ(VQExecuteCmd(a3, "B1.enable=1"), 0u);
    EXPECT_EQ(VQExecuteCmd(group, "G.stop"), 0u);
    ASSERT_EQ(card->exchanges.size(), 2u);
    EXPECT_EQ(card->exchanges[0].card, 3);
    // VQExecuteCmd has no caller's buffer, yet the card is still offered room for a reply, 512
    // bytes.
    EXPECT_EQ(card->exchanges[0].replySize, 512u);
    EXPECT_EQ(card->exchanges[1].card, 1);
}

TEST_F(Routing, CardErrorReplyIsParsedAndItsTextKept) {
    card->replies = {{false, 0xE0030027, "Error 2012: Unknown command, Task: 0, Module: 3\r\n"}};
    char reply[200];
    const VQApiErrorCode r = VQExecuteCmdResponse(mc, "bogus", reply, sizeof reply);
    // The card's code comes back without its leading 0xE0000000: 0xE0030027 becomes 0x30027.
    EXPECT_EQ(r, 0x30027u);
    EXPECT_EQ(raw(), "Error 2012: Unknown command, Task: 0, Module: 3");
    VQApiErrorCode code = 0;
    char text[200];
    // The kept line is split at its first colon: "Error 2012: Unknown command, ..." gives the
    // number 2012 and the text after the colon and blank.
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), 0u);
    EXPECT_EQ(code, 2012u);
    EXPECT_STREQ(text, "Unknown command, Task: 0, Module: 3");
    // While a device error is kept, looking up the returned code gives the device's own words
    // instead of the library's general text.
    EXPECT_EQ(VQErrorGetMessage(r, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Unknown command, Task: 0, Module: 3");
    // The next command clears it all.
    card->replies = {{true, 0, "ok"}};
    EXPECT_EQ(VQExecuteCmd(mc, "?sys.name"), 0u);
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), VQ_ERROR_MESSAGE_NOT_FOUND);
    // The same code as before, but with no device text kept any more the lookup falls back to the
    // general one.
    EXPECT_EQ(VQErrorGetMessage(0x30027, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Device error occurred");
}

TEST_F(Routing, CardCodesAreGivenTheLibrarysMeaning) {
    struct Case {
        uint32_t cardError;
        const char* replyText;
        uint32_t result;
        const char* rawText;
    };
    // Some card codes are translated to library errors, and 87 passes through unchanged. Text that
    // came with a failure is kept as the original message even when it is not in the "Error n:"
    // form; a null `rawText` leaves that message unchecked.
    const Case cases[] = {
        {0xE0800002, "", VQ_ERROR_TIMEOUT, nullptr},
        {0xE0800032, "The request is not supported.", VQ_ERROR_SYSTEM, "The request is not supported."},
        {0xE0800007, "partial", VQ_ERROR_BUFFER_TOO_SMALL, "partial"},
        {87, "", 87, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cardError);
        card->replies = {{false, c.cardError, c.replyText}};
        char reply[100];
        EXPECT_EQ(VQExecuteCmdResponse(mc, "x", reply, sizeof reply), c.result);
        if (c.rawText) {
            EXPECT_EQ(raw(), c.rawText);
        }
    }
    char text[100];
    EXPECT_EQ(VQErrorGetMessage(0xE0800002, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Device timed out");
}

TEST_F(Routing, RepliesStayInsideTheCallersBuffer) {
    card->replies = {{true, 0, std::string(300, 'r')}};
    char reply[16];
    std::memset(reply, '#', sizeof reply);
    // The array holds 16 but the library is told 10, so reply[10] is the first byte it must not
    // touch.
    EXPECT_EQ(VQExecuteCmdResponse(mc, "x", reply, 10), 0u);
    EXPECT_EQ(std::strlen(reply), 8u); // the card was given 9 and writes 8 and a NUL
    EXPECT_EQ(reply[10], '#');

    // A card library that fills the whole buffer without a NUL still leaves a terminated text.
    card->writeUnterminated = true;
    std::memset(reply, '#', sizeof reply);
    EXPECT_EQ(VQExecuteCmdResponse(mc, "x", reply, 10), 0u);
    // All 9 characters offered were filled, and the terminator sits in the tenth byte, the one
    // held back from the card.
    EXPECT_EQ(std::strlen(reply), 9u);
    EXPECT_EQ(reply[10], '#');
    EXPECT_EQ(VQExecuteCmdResponse(mc, "x", reply, 0), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQExecuteCmdResponse(mc, nullptr, reply, 10), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQExecuteCmd(0, "x"), VQ_ERROR_PARAMETER);
}

TEST_F(Routing, RoadsThatAreNotBuiltAnswerNotImplemented) {
    VQHANDLE serial = VQCreateSerialAxis(1, "S", 1, "COM1");
    VQHANDLE multidrop = VQCreateSerialAxis(1, "M", 2, "COM2");
    VQHANDLE eth = VQCreateController(3, "E", 5, 0, "IP:10.0.0.9");
    // An axis under an Ethernet controller takes its controller's road, so its command is refused
    // in the same way.
    VQHANDLE ethAxis = VQCreateSercosAxis(2, "E1", eth);
    char reply[32] = "junk";
    EXPECT_EQ(VQExecuteCmdResponse(multidrop, "VER", reply, sizeof reply), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_STREQ(reply, "");
    // An axis made without opening its port fails at the write with "invalid handle".
    EXPECT_EQ(VQExecuteCmdResponse(serial, "VER", reply, sizeof reply), 6u);
    EXPECT_EQ(VQExecuteCmdResponse(eth, "?sys.name", reply, sizeof reply), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQExecuteCmd(ethAxis, "E1.enable=1"), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQResetProtocol(serial), VQ_ERROR_NOT_IMPLEMENTED);
    // The reset is refused for an axis even though its controller is on a card; it has to be asked
    // of the controller itself.
    EXPECT_EQ(VQResetProtocol(axis), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQGetFile(eth, "send x.prg", "/tmp/x.prg"), VQ_ERROR_NOT_IMPLEMENTED);
    int16_t n = 0;
    EXPECT_EQ(VQTCPGetNumDevices(&n), VQ_ERROR_NOT_IMPLEMENTED);
    // None of the refused calls may fall through to the card.
    EXPECT_TRUE(card->exchanges.empty());
}

TEST_F(Routing, FileTransfers) {
    // Transfers belong to the controller: its axis and its group are refused although their
    // commands do reach the card.
    EXPECT_EQ(VQGetFile(axis, "send x", "/tmp/x"), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQGetFile(group, "send x", "/tmp/x"), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQGetFile(mc, "send x", ""), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQPutFile(mc, "load", ""), VQ_ERROR_PARAMETER);
    // A file to be sent must exist on the host; this is found out before anything goes to the
    // card.
    EXPECT_EQ(VQPutFile(mc, "load", (home.dir() / "missing.prg").c_str()), VQ_ERROR_PARAMETER);
    EXPECT_TRUE(card->exchanges.empty());

    const std::string local = (home.dir() / "prog.prg").string();
    std::ofstream(local) << "program\n";
    // Replies are used up in order: the put takes the success, the get takes the error.
    card->replies = {{true, 0, "done\r\n"}, {false, 0xE0030027, "Error 7: No such file\r\n"}};
    EXPECT_EQ(VQPutFile(mc, "load prog.prg", local.c_str()), 0u);
    EXPECT_EQ(VQGetFile(mc, "send nothere.prg", local.c_str()), 0x30027u);
    // The host path is handed to the card for both transfers, also for the one that then fails.
    ASSERT_EQ(card->hostFiles.size(), 2u);
    EXPECT_EQ(card->hostFiles[0], local);
    EXPECT_EQ(card->exchanges[1].command, "send nothere.prg");
    EXPECT_EQ(raw(), "Error 7: No such file");
}

TEST_F(Routing, ResetProtocolOfACardController) {
    EXPECT_EQ(VQResetProtocol(mc), 0u);
    EXPECT_EQ(card->resets, 1);
    // With no active card the handle is still valid, but the reset fails with 87 rather than with
    // the parameter error a zero handle gets.
    card->active.clear();
    EXPECT_EQ(VQResetProtocol(mc), 87u);
    EXPECT_EQ(VQResetProtocol(0), VQ_ERROR_PARAMETER);
}

TEST_F(Routing, ExplicitContextExportsRefuseAnUnknownContext) {
    char reply[16];
    // The device handle is a good one in both calls, so the context argument alone causes the
    // refusal, whether it is zero or merely unknown.
    EXPECT_EQ(VQIExecuteCmdResponse(0, mc, 1000, "x", reply, 15), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQIExecuteCmd(0xDEADBEEF, mc, 1000, "x"), VQ_ERROR_NO_CONTEXT);
    EXPECT_TRUE(card->exchanges.empty());
}

// ---- error texts -------------------------------------------------------------------------

TEST_F(Routing, ErrorTexts) {
    struct Case {
        uint32_t code;
        int length;
        const char* text;
    };
    // The length counts the terminator: 10 leaves "Parameter" its 9 characters, and 12 cuts the
    // unknown-code text to the 11 of "Unknown err". Cutting is not an error, and code 0 succeeds
    // with an empty text.
    const Case cases[] = {
        {0x800025, 100, "Axis is already in group"},
        {0x800022, 10, "Parameter"},
        {0x800001, 100, "Bad CRC value in communication"},
        {0x800014, 100, "No context specified"},
        {0x800032, 100, "Failed to conenct the sink to the TCPIP Server Control"},
        {0x800036, 200,
         "VQTCPIP.EXE could not be initialized.  This file must be available and registered on this "
         "system."},
        {0x800100, 100, "Syntax error"},
        {0x30027, 100, "Device error occurred"},
        {0xE0800002, 100, "Device timed out"},
        {0x800030, 100, "Failed to load product DLL function"},
        {0x810005, 100, "Error retrieving error message"},
        {0x80002C, 100, "Unknown error message. Last HOST error : 1814"},
        {0x800008, 100, "Unknown error message. Last HOST error : 1814"},
        {0x80002C, 12, "Unknown err"},
        {0, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        char buf[256];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(VQErrorGetMessage(c.code, buf, c.length), 0u);
        EXPECT_STREQ(buf, c.text);
        // The byte just past the stated length must keep its filler. Lengths in the table have to
        // stay below the 256 of `buf` for this check to be in range.
        EXPECT_EQ(buf[c.length], '#');
    }
    char buf[8];
    EXPECT_EQ(VQErrorGetMessage(0x800022, nullptr, 8), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQErrorGetMessage(0x800022, buf, 0), VQ_ERROR_PARAMETER);
    EXPECT_EQ(VQErrorGetMessage(0x800022, buf, 0x10000), VQ_ERROR_PARAMETER); // 16-bit length 0
    // No command has run in this test, so there is no original message to give.
    EXPECT_EQ(VQErrorGetOriginalDeviceMessage(buf, sizeof buf), VQ_ERROR_MESSAGE_NOT_FOUND);
    EXPECT_EQ(VQErrorGetOriginalDeviceMessage(nullptr, 8), VQ_ERROR_NO_CONTEXT);
}

TEST(FormatMessage, SystemTexts) {
    char buf[256];
    int32_t n = VQFormatMessage(2, buf, sizeof buf);
    // The system's text with CR LF added; the returned count includes those two characters but not
    // the terminator.
    const std::string expected = std::string(std::strerror(2)) + "\r\n";
    EXPECT_EQ(n, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(buf, expected);
    // An unknown system code gives a count of 0, not a substitute text.
    EXPECT_EQ(VQFormatMessage(0x7FFFFFF0, buf, sizeof buf), 0);
    EXPECT_EQ(VQFormatMessage(2, buf, 5), 0); // does not fit: nothing
    EXPECT_STREQ(buf, "");
}

// ---- card data ---------------------------------------------------------------------------

TEST_F(Routing, CardData) {
    VQHANDLE eth = VQCreateController(3, "E", 5, 0, "IP:10.0.0.9");
    // A recognisable value, to show that a refused read leaves the caller's variable alone.
    uint32_t v = 77;
    EXPECT_EQ(VQMCGetVin(eth, &v), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(v, 77u);
    // An axis and a group are refused with different codes, so the two must not be folded into one
    // check.
    EXPECT_EQ(VQMCGetVin(axis, &v), VQ_ERROR_INVALID_PRODUCT);
    EXPECT_EQ(VQMCGetVin(group, &v), VQ_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(VQMCGetVin(0, &v), VQ_ERROR_PARAMETER);

    double d = 0;
    EXPECT_EQ(VQMCGetMCDouble(mc, 9, &d), 0xE0800022u);
    EXPECT_EQ(VQMCGetMCDouble(mc, 2, &d), 0u);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(VQMCGetMCDouble(mc, 0x10002, &d), 0u); // index reduced to its low 16 bits
    int32_t i = 0;
    EXPECT_EQ(VQMCSetHostInteger(mc, 4, -12), 0u);
    EXPECT_EQ(VQMCGetHostInteger(mc, 4, &i), 0u);
    EXPECT_EQ(i, -12);
    double p = 0, vel = 0;
    int16_t status = 0;
    EXPECT_EQ(VQMCGetAxisData(mc, 3, &p, &vel, &status), 0u);
    EXPECT_EQ(p, 3.25);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(VQMCGetAxisData(mc, 17, &p, &vel, &status), 0xE0800022u);

    double values[13];
    for (int k = 0; k < 13; ++k) values[k] = k + 0.5;
    uint32_t word = 0xA5A5F00Du;
    // The last of the 13 slots carries a 32-bit word, not a double: its first four bytes are
    // overwritten with the raw bits.
    std::memcpy(&values[12], &word, sizeof word);
    EXPECT_EQ(VQMCSendPipeModeData(mc, values, 8), 0u);
    EXPECT_EQ(card->hostDoubles.size(), 8u);
    // Host doubles are numbered one above the array: values[7], which is 7 + 0.5, is found at 8.
    EXPECT_EQ(card->hostDoubles[8], 7.5);
    EXPECT_EQ(card->vin, word);
    EXPECT_EQ(VQMCGetVout(mc, &v), 0u);
    EXPECT_EQ(v, word);
}

TEST_F(Routing, PutFileRefusesAPathLongerThanItsBuffer) {
    // The path grows by 100-character folders, each short enough for a file name, until it has at
    // least 1100 characters.
    fs::path deep = home.dir();
    while (deep.string().size() < 1100) deep /= std::string(100, 'd');
    fs::create_directories(deep);
    // The file really exists, so the refusal comes from the path's length; a missing file would
    // give VQ_ERROR_PARAMETER instead.
    std::ofstream(deep / "f.prg") << "x";
    EXPECT_EQ(VQPutFile(mc, "load f.prg", (deep / "f.prg").c_str()), VQ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(card->exchanges.empty());
}
