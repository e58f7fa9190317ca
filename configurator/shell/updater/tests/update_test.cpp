/*
 * Runs the motor database updater from start to outcome against a local FTP server and checks what
 * it sent, showed, stored and launched. Tests that use Download first plant files, replies or
 * settings, then call go(), and afterwards compare the server's command log, the status and count
 * texts, the launched paths and the contents of the private folder. A successful run fetches the
 * program and then its signature, checks one against the other, and only then installs and starts
 * mdupdate.exe. The failure tests also check the message box that outcomeBox derives from the
 * outcome. The last test covers loading the settings and uses no server.
 */
#include "updater/update.h"

#include "download_fixture.h"
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace tunedeck::updater;
using namespace tunedeck::updater::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;
namespace fs = std::filesystem;


TEST(MotorDbUpdate, VerifiedProgramIsInstalledExecutableAndStarted) {
    Download r;
    std::string program = sampleProgram(200000);
    r.serveSigned(program);
    ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::Launched) << r.update->failure();

    // The exact conversation, twice: the program, then its signature, both over a passive
    // data connection.
    EXPECT_TRUE(r.draws.empty()) << "no port of ours is offered";
    // Each file has its own control session with a full login, so the same five commands appear
    // twice: pass 0 retrieves the program, pass 1 the signature, ten commands in all. The whole
    // log is compared, so an extra command or another order fails too.
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) {
        for (std::string c : {std::string("USER anonymous"), std::string("PASS polka"),
                              std::string("TYPE I"), std::string("EPSV"),
                              "RETR " + (i ? kSig : std::string(kRemoteFile))})
            expected.push_back(c);
    }
    EXPECT_EQ(r.server.commands(), expected);
    EXPECT_EQ(r.server.sessions(), 2);

    fs::path installed = r.dir.path / "mdupdate.exe";
    ASSERT_EQ(r.launched, std::vector<fs::path>{installed});
    EXPECT_EQ(r.update->program(), installed);
    EXPECT_EQ(readFile(installed), program);
    struct stat st {};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well as the permissions, so
    // the mode must be exactly read, write and execute for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(r.dir.names(), std::vector<std::string>{"mdupdate.exe"}) << "no download left";

    std::vector<std::string> firstStatuses(r.statuses.begin(), r.statuses.begin() + 7);
    EXPECT_EQ(firstStatuses,
              (std::vector<std::string>{"Finding 127.0.0.1", "Connecting to 127.0.0.1",
                                        "Connecting to 127.0.0.1", "Connecting to 127.0.0.1",
                                        "Connecting to 127.0.0.1", "Connecting to 127.0.0.1",
                                        std::string("Connected to 127.0.0.1\r\ndownloading ") +
                                            kRemoteFile}));
    // The program's final count has to be searched for, because the signature's counts follow it
    // in the same list. The last entry therefore belongs to the signature, whose length is 64
    // bytes.
    ASSERT_FALSE(r.counts.empty());
    EXPECT_NE(std::find(r.counts.begin(), r.counts.end(), "received 200000 of 200000"),
              r.counts.end());
    EXPECT_EQ(r.counts.back(), "received 64 of 64");
}

// Walks the whole fallback chain: with EPSV, PASV and EPRT refused in turn, the client ends up
// with PORT and still completes both downloads.
TEST(MotorDbUpdate, ActiveModeWhenTheServerRefusesPassive) {
    Download r;
    std::string program = sampleProgram(200000);
    r.serveSigned(program);
    r.server.setReply("EPSV", "502 EPSV not implemented\r\n");
    r.server.setReply("PASV", "502 PASV not implemented\r\n");
    r.server.setReply("EPRT", "500 'EPRT': command not understood\r\n");
    ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::Launched) << r.update->failure();
    // One port is drawn per file and offered first in EPRT, then again in PORT, so two files make
    // two draws although four commands carry a port. It is an ASSERT because the loop below
    // indexes draws.
    ASSERT_EQ(r.draws.size(), 2u);
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) {
        for (std::string c : {std::string("USER anonymous"), std::string("PASS polka"),
                              std::string("TYPE I"), std::string("EPSV"), std::string("PASV"),
                              eprtCommand("127.0.0.1", r.draws[i]),
                              portCommand("127.0.0.1", r.draws[i]),
                              "RETR " + (i ? kSig : std::string(kRemoteFile))})
            expected.push_back(c);
    }
    EXPECT_EQ(r.server.commands(), expected);
    EXPECT_EQ(readFile(r.dir.path / "mdupdate.exe"), program);
    // The three additional commands of the fallback add no status: entry 6 is still the
    // "Connected" text, exactly as in a passive download.
    std::vector<std::string> firstStatuses(r.statuses.begin(), r.statuses.begin() + 7);
    EXPECT_EQ(firstStatuses[5], "Connecting to 127.0.0.1") << "one status per step, as before";
    EXPECT_EQ(firstStatuses[6], std::string("Connected to 127.0.0.1\r\ndownloading ") + kRemoteFile);
}

TEST(MotorDbUpdate, PasswordIsTheSetting) {
    Download r;
    r.settings.password = "someone@example.org";
    r.serveSigned("p");
    ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::Launched);
    EXPECT_EQ(r.server.commands().at(1), "PASS someone@example.org");
}

// Each case breaks one link between file, signature and key. The reason goes to the last status,
// while the box shows the same general text for all of them. An updater that is already installed
// must survive with its old contents.
TEST(MotorDbUpdate, UnverifiedFileIsNeverRunAndRemoved) {
    struct Case {
        const char* name;
        // Runs before go(), so it may change the settings as well as the served files.
        std::function<void(Download&, const std::string&)> serve;
        std::string status;
    } cases[] = {
        {"signature of other bytes",
         [](Download& r, const std::string& p) {
             r.server.addFile(kRemoteFile, p);
             // The signature has the right length and comes from the right key, but it covers one
             // byte more than the served program.
             r.server.addFile(kSig, r.key.sign(p + "!"));
         },
         "Verification failed: the signature does not match the file"},
        {"signed with another key",
         [](Download& r, const std::string& p) {
             KeyPair other;
             r.server.addFile(kRemoteFile, p);
             r.server.addFile(kSig, other.sign(p));
         },
         "Verification failed: the signature does not match the file"},
        {"missing signature",
         [](Download& r, const std::string& p) { r.server.addFile(kRemoteFile, p); },
         "Verification failed: no signature found"},
        {"truncated signature",
         [](Download& r, const std::string& p) {
             r.server.addFile(kRemoteFile, p);
             // One byte short of 64, so it is turned down for its length with a reason of its own,
             // not as a mismatch.
             r.server.addFile(kSig, r.key.sign(p).substr(0, 63));
         },
         "Verification failed: the signature is not 64 bytes long"},
        {"no key configured",
         [](Download& r, const std::string& p) {
             r.serveSigned(p);
             // The served pair stays correctly signed, so only the absent key can cause the
             // failure. A missing key must not mean that the check is skipped.
             r.settings.publicKey.clear();
         },
         "Verification failed: no public key for updates is configured"},
        {"key not readable",
         [](Download& r, const std::string& p) {
             r.serveSigned(p);
             // Valid hexadecimal digits, but they give 2 bytes where a public key has 32.
             r.settings.publicKey = "0123";
         },
         "Verification failed: the public key for updates is not a valid key"},
    };
    for (const auto& c : cases) {
        Download r;
        // An older updater installed before stays as it was.
        std::ofstream(r.dir.path / "mdupdate.exe") << "old";
        c.serve(r, sampleProgram(1000));
        EXPECT_EQ(r.go(), MotorDbUpdate::Outcome::Failed) << c.name;
        EXPECT_TRUE(r.launched.empty()) << c.name;
        EXPECT_EQ(r.statuses.back(), c.status) << c.name;
        // The single name shows that the temporary download is gone; the next check shows that the
        // file left is the old one and not the rejected program.
        EXPECT_EQ(r.dir.names(), std::vector<std::string>{"mdupdate.exe"}) << c.name;
        EXPECT_EQ(readFile(r.dir.path / "mdupdate.exe"), "old") << c.name;
        auto box = outcomeBox(r.update->outcome(), r.update->reply());
        ASSERT_TRUE(box) << c.name;
        EXPECT_EQ(box->text, "Error: Failed to update motor data base");
        EXPECT_EQ(box->icon, tunedeck::dialogs::Icon::Critical);
        EXPECT_EQ(box->title, "");
    }
}

// Replaces the answer to one command per case and expects the session to stop right there. The box
// shows "Error! " and the reply without its line end; for the one-character reply "x" nothing
// remains after the prefix. The 421 to EPSV ends the download, whereas a 502 to the same command
// leads on to PASV.
TEST(MotorDbUpdate, ReplyOutOfSequenceEndsTheDownload) {
    struct Case {
        const char* verb;
        std::string reply;
        std::string box;
        bool active = false; // the server refuses passive mode and EPRT
    } cases[] = {
        // A server that needs no password answers USER with 230: step 1 wants 331.
        {"USER", "230 User logged in\r\n", "Error! 230 User logged in"},
        // A second greeting where the answer to USER belongs.
        {"USER", "220 second line of the greeting\r\n", "Error! 220 second line of the greeting"},
        {"PASS", "530 Login incorrect.\r\n", "Error! 530 Login incorrect."},
        {"TYPE", "500 Unknown\r\n", "Error! 500 Unknown"},
        {"EPSV", "421 Service not available\r\n", "Error! 421 Service not available"},
        {"PORT", "501 Illegal PORT command\r\n", "Error! 501 Illegal PORT command", true},
        {"PASS", "x", "Error! "},
    };
    for (const auto& c : cases) {
        Download r;
        r.serveSigned("program");
        // PORT is sent only after the other three ways to open a data connection were refused, so
        // its case has to refuse them first.
        if (c.active)
            for (const char* verb : {"EPSV", "PASV", "EPRT"})
                r.server.setReply(verb, "502 Command not implemented\r\n");
        r.server.setReply(c.verb, c.reply);
        ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::UnexpectedReply) << c.verb;
        EXPECT_EQ(r.update->reply(), c.reply);
        auto box = outcomeBox(r.update->outcome(), r.update->reply());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, c.box);
        EXPECT_EQ(box->title, "FTPget");
        EXPECT_EQ(box->icon, tunedeck::dialogs::Icon::Critical);
        // The verbs in the table are four letters long, so the first four characters of the last
        // command identify it. That the log ends with the command answered wrongly means not even
        // a closing command followed.
        EXPECT_EQ(r.server.commands().back().substr(0, 4), c.verb) << "nothing sent after";
        EXPECT_TRUE(r.launched.empty());
        EXPECT_TRUE(r.dir.names().empty());
    }
}

// The greeting is checked before anything is sent, so a 421 in its place leaves the command log
// empty.
TEST(MotorDbUpdate, GreetingOutOfSequence) {
    Download r;
    r.server.setGreeting("421 Too many users\r\n");
    ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::UnexpectedReply);
    EXPECT_TRUE(r.server.commands().empty());
    EXPECT_EQ(outcomeBox(r.update->outcome(), r.update->reply())->text, "Error! 421 Too many users");
}

TEST(MotorDbUpdate, NothingAvailable) {
    Download r; // the server has no such file: 550
    ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::NotAvailable);
    EXPECT_EQ(r.statuses.back(), std::string("File ") + kRemoteFile + " not found");
    auto box = outcomeBox(r.update->outcome(), r.update->reply());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "No Motor Database Updates Available!");
    EXPECT_EQ(box->icon, tunedeck::dialogs::Icon::Information);
    // A missing program ends the run after one session, without asking for the signature. A
    // missing signature is different: it counts as a failed verification.
    EXPECT_EQ(r.server.sessions(), 1);
    EXPECT_TRUE(r.dir.names().empty());
}

// Covers losses in the program and in the signature, with and without a known total. The box gives
// the bytes received so far, and the "of" part appears only when the total is known.
TEST(MotorDbUpdate, TransferCutShortEndsAtOnceWithItsBox) {
    const std::string program = sampleProgram(100000);
    // Builds a file whose transfer breaks off after the given number of bytes. Without a reply150
    // the client still learns the full size, as the expected "65536 of 100000" shows; a reply
    // without a size leaves only "65536 bytes".
    auto cut = [](std::string bytes, std::size_t after, std::optional<std::string> reply150 =
                                                           std::nullopt) {
        TestFtpServer::File f;
        f.bytes = std::move(bytes);
        f.reply150 = std::move(reply150);
        f.cutAfter = after;
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(Download&)> serve;
        std::string box;
        // Last count text expected; empty where no byte arrives, and then the counts are not
        // checked.
        std::string count;
    } cases[] = {
        {"the data connection closes below the size",
         [&](Download& r) {
             // The server sends 40 bytes and closes normally, but its reply announced 100. The
             // total in the parentheses is what turns this ending into a loss.
             r.server.addFile(kRemoteFile, program.substr(0, 40), "150 Opening (100 bytes)\r\n");
         },
         "The connection to 127.0.0.1 was lost after 40 of 100 bytes.", "received 40 of 100"},
        {"the server dies in the middle",
         [&](Download& r) { r.server.addFile(kRemoteFile, cut(program, 65536)); },
         "The connection to 127.0.0.1 was lost after 65536 of 100000 bytes.",
         "received 65536 of 100000"},
        {"125 without a size, and the server dies",
         [&](Download& r) {
             r.server.addFile(kRemoteFile,
                              cut(program, 65536, "125 Data connection already open\r\n"));
         },
         "The connection to 127.0.0.1 was lost after 65536 bytes.", "received 65536"},
        {"the server dies with the signature",
         [&](Download& r) {
             r.server.addFile(kRemoteFile, program);
             // The program has arrived whole by now. Losing the signature is still reported as a
             // lost connection, not as a failed verification, and the figures are the signature's
             // own.
             r.server.addFile(kSig, cut(r.key.sign(program), 10));
         },
         "The connection to 127.0.0.1 was lost after 10 of 64 bytes.", "received 10 of 64"},
        {"the server dies right after the transfer reply",
         [&](Download& r) {
             r.server.addFile(kRemoteFile, cut(program, 0, "150 Opening (100000 bytes)\r\n"));
         },
         "The connection to 127.0.0.1 was lost after 0 of 100000 bytes.", ""},
    };
    for (const auto& c : cases) {
        Download r;
        // The updater installed before stays as it was.
        std::ofstream(r.dir.path / "mdupdate.exe") << "old";
        c.serve(r);
        ASSERT_EQ(r.go(), MotorDbUpdate::Outcome::ConnectionLost) << c.name;
        EXPECT_EQ(r.update->lostText(), c.box) << c.name;
        // This form takes the update itself, because the text needs the host and the byte counts,
        // which the outcome and the reply do not carry.
        auto box = outcomeBox(*r.update);
        ASSERT_TRUE(box) << c.name;
        EXPECT_EQ(box->text, c.box) << c.name;
        EXPECT_EQ(box->icon, tunedeck::dialogs::Icon::Critical);
        EXPECT_TRUE(boxBeforeClosing(r.update->outcome()));
        if (!c.count.empty()) {
            ASSERT_FALSE(r.counts.empty()) << c.name;
            EXPECT_EQ(r.counts.back(), c.count) << c.name;
        }
        EXPECT_EQ(r.statuses.back(), "Error occured: Connection closed by the server") << c.name;
        EXPECT_TRUE(r.launched.empty()) << c.name;
        EXPECT_EQ(r.dir.names(), std::vector<std::string>{"mdupdate.exe"}) << c.name;
        EXPECT_EQ(readFile(r.dir.path / "mdupdate.exe"), "old") << c.name;
        // No time has passed on the fixture's clock, so the closed connection itself ended the run
        // and not a wait running out.
        EXPECT_EQ(r.clock.elapsed(), clk::Duration::zero()) << c.name;
        r.update->cancel();
        EXPECT_EQ(r.update->outcome(), MotorDbUpdate::Outcome::ConnectionLost) << "already ended";
    }
}

// A total of -1 means unknown and drops the "of" part. Singular or plural follows the total when
// there is one, otherwise the count: "0 of 1 byte", but "1 byte" alone.
TEST(MotorDbUpdate, LostConnectionTexts) {
    EXPECT_EQ(connectionLostText("ftp.example.net", 131072, 245542),
              "The connection to ftp.example.net was lost after 131072 of 245542 bytes.");
    EXPECT_EQ(connectionLostText("ftp.example.net", 65536, -1),
              "The connection to ftp.example.net was lost after 65536 bytes.");
    EXPECT_EQ(connectionLostText("h", 1, -1), "The connection to h was lost after 1 byte.");
    EXPECT_EQ(connectionLostText("h", 0, 1), "The connection to h was lost after 0 of 1 byte.");
    EXPECT_FALSE(outcomeBox(MotorDbUpdate::Outcome::Stalled, ""));
}

// Drives the update by hand instead of through go(), because it has to stop in the middle of a
// transfer.
TEST(MotorDbUpdate, CancelClosesAndRemovesThePartialFile) {
    Download r;
    r.server.setReply("RETR", "150 Opening (100 bytes)\r\n"); // and then nothing
    UpdaterOptions o;
    o.dataDir = r.dir.path;
    o.launcher = [&](const fs::path& p) { r.launched.push_back(p); return true; };
    o.drawPort = [] { return freeDataPort(); };
    MotorDbUpdate u(r.settings, o, {});
    u.start();
    // The temporary file exists as soon as start() returns, before the first pump().
    EXPECT_EQ(r.dir.names().size(), 1u) << "the download's temporary file";
    // Real time limits the loop, so a session that never gets to step 6 fails the ASSERT below
    // instead of hanging the test.
    auto end = std::chrono::steady_clock::now() + 5s;
    while (u.session()->step() < 6 && std::chrono::steady_clock::now() < end) u.pump(10);
    ASSERT_EQ(u.session()->step(), 6);
    u.cancel();
    EXPECT_EQ(u.outcome(), MotorDbUpdate::Outcome::Cancelled);
    EXPECT_TRUE(r.dir.names().empty());
    // The close reaches the server through the socket, possibly after cancel() has returned, so
    // the check waits for it.
    EXPECT_TRUE(r.server.waitForClientClose(3000));
    EXPECT_TRUE(r.launched.empty());
}

// Download and verification succeed here; only the launcher reports failure. The single entry in
// launched shows that the start was tried once and not repeated.
TEST(MotorDbUpdate, FailedStartIsAFailure) {
    Download r;
    r.serveSigned("program");
    r.launchResult = false;
    EXPECT_EQ(r.go(), MotorDbUpdate::Outcome::Failed);
    EXPECT_EQ(r.launched.size(), 1u);
}

// The folder does not exist and is not created. The outcome is already final when start() returns,
// with no pump() in between, and the server has seen no session.
TEST(MotorDbUpdate, UnusableDataFolderFailsBeforeAnyTraffic) {
    Download r;
    r.serveSigned("program");
    UpdaterOptions o;
    o.dataDir = r.dir.path / "missing" / "folder";
    o.launcher = [](const fs::path&) { return true; };
    MotorDbUpdate u(r.settings, o, {});
    u.start();
    EXPECT_EQ(u.outcome(), MotorDbUpdate::Outcome::Failed);
    EXPECT_EQ(r.server.sessions(), 0);
}

// Reads first with no file present, then with each key written, then with unusable values, which
// must give the default and not the last good value.
TEST(UpdaterSettings, ReadFromTheSettingsFileWithDefaults) {
    TempDir dir;
    fs::path ini = dir.path / "VLTDW.INI";
    UpdaterSettings d = loadUpdaterSettings(ini);
    EXPECT_EQ(d.host, "ftp.vantorq.com");
    EXPECT_EQ(d.port, 21);
    EXPECT_EQ(d.password, "polka");
    EXPECT_EQ(d.publicKey, "");

    namespace pr = tunedeck::profile;
    ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Host", "ftp.example.net"));
    // The blank in front of the number is accepted.
    ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Port", " 2121"));
    ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Password", "me@example.net"));
    ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Public Key", "abcd"));
    UpdaterSettings s = loadUpdaterSettings(ini);
    EXPECT_EQ(s.host, "ftp.example.net");
    EXPECT_EQ(s.port, 2121);
    EXPECT_EQ(s.password, "me@example.net");
    EXPECT_EQ(s.publicKey, "abcd");

    // A port must be a whole number from 1 to 65535. 70000 must not wrap to 4464 (70000 - 65536),
    // and after the 2121 stored above each of these reads as 21.
    for (const char* bad : {"0", "70000", "-5", "21.5", "abc"}) {
        ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Port", bad));
        EXPECT_EQ(loadUpdaterSettings(ini).port, 21) << bad;
    }
    ASSERT_TRUE(pr::writeString(ini, kSettingsSection, "Update Host", ""));
    EXPECT_EQ(loadUpdaterSettings(ini).host, "ftp.vantorq.com") << "empty counts as missing";
}
