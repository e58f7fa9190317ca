// The motor-database update without its window: fetch the updater program and its detached
// signature by anonymous FTP, verify the signature, and only then install the program under
// its final name, make it executable and start it.
//
// The download goes to a temporary file of our own in the user's data folder; the final
// name ("mdupdate.exe" in that folder) is written only by renaming a verified file onto it.
// Whatever does not end in a verified, started program leaves no downloaded file behind.
#pragma once

#include "platform/dialogs.h"
#include "updater/ftpget.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tunedeck::updater {

// ---- settings ---------------------------------------------------------------------------
// Read from the program's settings file (VLTDW.INI in the configuration folder), section
// "VELTRA TUNEDECK for Windows"; a missing or empty key gives the default.
inline constexpr const char* kSettingsSection = "VELTRA TUNEDECK for Windows";
inline constexpr const char* kKeyHost = "Update Host";
inline constexpr const char* kKeyPort = "Update Port";
inline constexpr const char* kKeyPassword = "Update Password";
inline constexpr const char* kKeyPublicKey = "Update Public Key";

inline constexpr const char* kDefaultHost = "ftp.vantorq.com";
inline constexpr const char* kDefaultPassword = "polka";
inline constexpr const char* kRemoteFile = "/dist/Software/TD-MOTORDB/td_motordb_update.exe";
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kLocalName = "mdupdate.exe";

struct UpdaterSettings {
    std::string host = kDefaultHost;
    std::uint16_t port = 21;
    std::string password = kDefaultPassword;
    std::string publicKey; // 64 hex digits or base64; empty: nothing can be verified
};

// The settings file: <configuration folder>/VLTDW.INI.
std::filesystem::path settingsFile();
// The settings from `iniFile` (a port outside 1..65535 gives 21).
UpdaterSettings loadUpdaterSettings(const std::filesystem::path& iniFile);

// ---- the update -------------------------------------------------------------------------
// Starts the verified program; false when it could not be started.
using Launcher = std::function<bool(const std::filesystem::path& program)>;

struct UpdaterOptions {
    std::filesystem::path dataDir;                  // empty: the user's data folder
    Launcher launcher;                              // required to start anything
    Timeouts timeouts;
    PortDraw drawPort;                              // empty: drawDataPort
    clock::Clock* clock = nullptr;                  // nullptr: clock::current()
    std::int64_t maxSize = 64 * 1024 * 1024;        // largest updater accepted
    std::int64_t maxSignatureSize = 4096;
};

class MotorDbUpdate {
public:
    enum class Outcome {
        Running,
        Launched,        // verified, installed and started
        Cancelled,
        UnexpectedReply, // reply() is the reply that broke the sequence
        NotAvailable,    // the server has no updater ("550 ")
        Failed,          // failure(): a local failure, a failed verification or start
        Stalled,         // a socket error or a time-out: the window waits
        ConnectionLost,  // a transfer cut short: lostText() says how far it came
    };

    MotorDbUpdate(UpdaterSettings settings, UpdaterOptions options, FtpGet::Listener listener);
    ~MotorDbUpdate();
    MotorDbUpdate(const MotorDbUpdate&) = delete;
    MotorDbUpdate& operator=(const MotorDbUpdate&) = delete;

    void start();
    void pump(int waitMs);
    std::vector<pollfd> pollSet() const;
    // Closes the sockets and removes the partial download.
    void cancel();

    Outcome outcome() const { return outcome_; }
    bool finished() const { return outcome_ != Outcome::Running; }
    const std::string& reply() const { return reply_; }
    const std::string& failure() const { return failure_; }
    // ConnectionLost: "The connection to HOST was lost after N of M bytes." (or "after N
    // bytes." when no size was announced).
    const std::string& lostText() const { return lostText_; }
    // The installed program, once launched.
    const std::filesystem::path& program() const { return program_; }
    // The session in progress (the file, then its signature); nullptr between and after.
    const FtpGet* session() const { return ftp_.get(); }

private:
    void startSession(const std::string& remote, std::int64_t maxSize, FtpGet::Sink sink);
    void afterPump();
    void finishDownload();
    void verifyAndLaunch();
    void fail(const std::string& reason);
    void discard();

    UpdaterSettings settings_;
    UpdaterOptions options_;
    FtpGet::Listener listener_;
    std::filesystem::path dir_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::string signature_;
    bool signatureStage_ = false;
    std::unique_ptr<FtpGet> ftp_;

    Outcome outcome_ = Outcome::Running;
    std::string reply_;
    std::string failure_;
    std::string lostText_;
    std::filesystem::path program_;
};

// The text of the box of a transfer cut short; `size` -1 when none was announced.
std::string connectionLostText(const std::string& host, std::int64_t received,
                               std::int64_t size);

// The box an outcome shows, or nothing:
//  UnexpectedReply: "Error! " + the reply without its last two characters, critical icon,
//                   title "FTPget" (shown after the window has closed);
//  NotAvailable:    "No Motor Database Updates Available!", information icon (after closing);
//  Failed:          "Error: Failed to update motor data base", critical icon (before closing).
std::optional<dialogs::MessageBoxRequest> outcomeBox(MotorDbUpdate::Outcome outcome,
                                                     const std::string& reply);
// The same for a session, which also gives the box of a transfer cut short:
//  ConnectionLost:  lostText(), critical icon (before closing, over the last byte count).
std::optional<dialogs::MessageBoxRequest> outcomeBox(const MotorDbUpdate& update);
// True when the outcome's box is shown while the window is still open.
bool boxBeforeClosing(MotorDbUpdate::Outcome outcome);

} // namespace tunedeck::updater
