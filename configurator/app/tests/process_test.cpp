// The program as a process: started on the offscreen platform with a temporary home and a
// simulated drive on COM1, asked to close itself (boxes closed, the start screen left with
// Start), it reaches the main window's poll, ends cleanly and leaves its settings.
#include "platform/profile.h"
#include "sim/serial.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(Vltdw32Process, ClosesCleanlyWhenAsked) {
    char tmpl[] = "/tmp/vltdw32-proc-XXXXXX";
    const std::filesystem::path home = mkdtemp(tmpl);
    std::filesystem::create_directories(home / "config");
    std::ofstream(home / "config" / "VLTDW.INI")
        << "[VELTRA TUNEDECK for Windows]\r\nNetwork Detection=2\r\nNo 123=1\r\nCompany Name=Acme\r\n";
    tunedeck::sim::SerialDriveSim line;
    line.start();

    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TUNEDECK_HOME", QString::fromStdString(home.string()));
    env.insert("TUNEDECK_COM1", QString::fromStdString(line.slavePath()));
    env.insert("TUNEDECK_EXIT_AFTER_MS", "1000");
    // The device API is found by name; under the address sanitizer the run path of the
    // program does not apply to it.
    const QString libs = env.value("LD_LIBRARY_PATH");
    env.insert("LD_LIBRARY_PATH", QStringLiteral(VQAPI_LIB_DIR) + (libs.isEmpty() ? QString() : ":" + libs));
    env.insert("TUNEDECK_TIMING", "1");
    // A places file named relative to the folder the program was started from lands there,
    // though the start-up moves the working folder to the data folder.
    std::filesystem::create_directories(home / "started-in");
    env.insert("TUNEDECK_PLACES", "places.txt");
    p.setWorkingDirectory(QString::fromStdString((home / "started-in").string()));
    p.setProcessEnvironment(env);
    p.start(VLTDW32_EXE, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(p.waitForFinished(20000)) << "still running";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err;
    // The start screen was left with Start and the main window came up and polled.
    EXPECT_NE(err.find("vltdw32: main window shown"), std::string::npos) << err;
    EXPECT_NE(err.find("vltdw32: first poll"), std::string::npos) << err;
    const auto ini = home / "config" / "VLTDW.INI";
    EXPECT_EQ(tunedeck::profile::readString(ini, "VELTRA TUNEDECK for Windows", "Com Port"), "1");
    EXPECT_EQ(tunedeck::profile::readString(ini, "VELTRA TUNEDECK for Windows", "Company Name"), "Acme");
    std::string places;
    ASSERT_TRUE(tunedeck::profile::readFile(home / "started-in" / "places.txt", places)) << err;
    EXPECT_NE(places.find("\t.\t"), std::string::npos) << places;  // a window line
    line.stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
