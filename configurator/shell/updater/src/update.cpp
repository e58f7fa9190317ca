/*
 * Reads the updater's settings, then fetches a program over FTP, checks its signature and starts
 * it. start() opens a temporary file and the first session; pump() moves the session on and passes
 * its end to afterPump(), which opens a second session for the signature, verifies and launches,
 * or records another outcome. Both sessions take their turn in ftp_, and signatureStage_ tells
 * which of them has ended. The temporary file belongs to the object until it is renamed or
 * discarded. The functions at the end turn an outcome into the message box to show.
 */
#include "updater/update.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/vbrt.h"
#include "updater/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tunedeck::updater {

// ---- settings ---------------------------------------------------------------------------

std::filesystem::path settingsFile() { return paths::configDir() / "VLTDW.INI"; }

// A key that is absent or empty keeps the default from UpdaterSettings, so a partial file changes
// only what it names.
UpdaterSettings loadUpdaterSettings(const std::filesystem::path& iniFile) {
    UpdaterSettings s;
    auto text = [&](const char* key, const std::string& def) {
        std::string v = profile::readString(iniFile, kSettingsSection, key);
        return v.empty() ? def : v;
    };
    s.host = text(kKeyHost, s.host);
    s.password = text(kKeyPassword, s.password);
    s.publicKey = text(kKeyPublicKey, s.publicKey);
    std::string port = profile::readString(iniFile, kSettingsSection, kKeyPort);
    if (!port.empty()) {
        double p = vbrt::Val(port);
        // A port that is present but not a whole number from 1 to 65535 becomes 21: "2121" gives
        // 2121, while "70000" and "21.5" give 21. The range is tested first because casting a huge
        // double to int is undefined.
        s.port = p >= 1 && p <= 65535 && p == static_cast<int>(p)
                     ? static_cast<std::uint16_t>(p)
                     : std::uint16_t{21};
    }
    return s;
}

// ---- the update -------------------------------------------------------------------------

MotorDbUpdate::MotorDbUpdate(UpdaterSettings settings, UpdaterOptions options,
                             FtpGet::Listener listener)
    : settings_(std::move(settings)), options_(std::move(options)),
      listener_(std::move(listener)) {}

// The session goes first: its sink may hold the descriptor that discard() closes.
MotorDbUpdate::~MotorDbUpdate() {
    ftp_.reset();
    discard();
}

void MotorDbUpdate::start() {
    // A call during a running update or after its end does nothing; one object makes one attempt.
    if (finished() || ftp_) return;
    std::error_code ec;
    dir_ = options_.dataDir.empty() ? paths::dataDir(ec) : options_.dataDir;
    if (ec) return fail("cannot create the data folder " + dir_.string() + ": " + ec.message());
    // A name of our own, created exclusively and readable by the user alone; the program's
    // final name is only ever given to a verified file.
    std::string pattern = (dir_ / (std::string(kLocalName) + ".download-XXXXXX")).string();
    // mkostemp replaces the X's in pattern itself, so temp_ takes the name only afterwards. The
    // file lies in the same folder as the final name, which lets the later rename swap it in as
    // one step.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return fail("cannot create the local file in " + dir_.string() + ": " +
                             std::strerror(errno));
    temp_ = pattern;
    int fd = fd_;
    startSession(kRemoteFile, options_.maxSize, [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            // write() may take less than it is offered: if 60 of 100 bytes go out, the loop offers
            // the remaining 40. An interrupted call is repeated, and another error is reported to
            // the session as false.
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    });
}

void MotorDbUpdate::startSession(const std::string& remote, std::int64_t maxSize,
                                 FtpGet::Sink sink) {
    FtpGetConfig c;
    c.host = settings_.host;
    c.port = settings_.port;
    c.password = settings_.password;
    c.remoteFile = remote;
    c.maxSize = maxSize;
    c.timeouts = options_.timeouts;
    c.drawPort = options_.drawPort;
    ftp_ = std::make_unique<FtpGet>(std::move(c), std::move(sink), listener_,
                                    options_.clock ? *options_.clock : clock::current());
    ftp_->start();
    // Handles a session that start() has already ended, without waiting for the next pump().
    afterPump();
}

std::vector<pollfd> MotorDbUpdate::pollSet() const {
    return ftp_ && !finished() ? ftp_->pollSet() : std::vector<pollfd>{};
}

void MotorDbUpdate::pump(int waitMs) {
    if (finished() || !ftp_) return;
    ftp_->pump(waitMs);
    afterPump();
}

void MotorDbUpdate::afterPump() {
    if (finished() || !ftp_ || !ftp_->finished()) return;
    // Copied now, because the branches below destroy the session before they use these values.
    auto r = ftp_->result();
    std::string ftpFailure = ftp_->failure();
    std::string ftpReply = ftp_->reply();
    switch (r) {
    case FtpGet::Result::Running: return;
    case FtpGet::Result::Completed:
        if (!signatureStage_) return finishDownload();
        ftp_.reset();
        return verifyAndLaunch();
    case FtpGet::Result::NotFound:
        ftp_.reset();
        // No program on the server simply means no update. A program without a signature is a
        // failure, and the downloaded file is dropped.
        if (signatureStage_) {
            log::write(log::Level::Warning, "updater",
                       std::string("no signature on the server for ") + kRemoteFile);
            if (listener_.status) listener_.status("Verification failed: no signature found");
            return fail("no signature found");
        }
        discard();
        outcome_ = Outcome::NotAvailable;
        return;
    case FtpGet::Result::UnexpectedReply:
        ftp_.reset();
        discard();
        reply_ = ftpReply;
        outcome_ = Outcome::UnexpectedReply;
        return;
    case FtpGet::Result::Failed:
        ftp_.reset();
        return fail(ftpFailure);
    case FtpGet::Result::Stalled:
        ftp_.reset();
        discard();
        failure_ = ftpFailure;
        outcome_ = Outcome::Stalled;
        return;
    case FtpGet::Result::ConnectionLost:
        // Built before the reset, since the byte counts live in the session.
        lostText_ = connectionLostText(settings_.host, ftp_->received(), ftp_->size());
        ftp_.reset();
        discard();
        failure_ = ftpFailure;
        outcome_ = Outcome::ConnectionLost;
        return;
    case FtpGet::Result::Cancelled:
        ftp_.reset();
        discard();
        outcome_ = Outcome::Cancelled;
        return;
    }
}

void MotorDbUpdate::finishDownload() {
    // The file is complete; its signature is fetched the same way before anything else.
    ftp_.reset();
    // Set before startSession(), which itself calls afterPump(): a signature session that ended at
    // once would otherwise be taken for the program and fetched again.
    signatureStage_ = true;
    signature_.clear();
    startSession(std::string(kRemoteFile) + kSignatureSuffix, options_.maxSignatureSize,
                 [this](std::string_view bytes) {
                     signature_.append(bytes);
                     return true;
                 });
}

// Checks the bytes through the descriptor they were written to, then sets the mode, syncs, closes,
// renames and launches, in that order. A failure before the rename leaves an earlier program under
// the final name as it was.
void MotorDbUpdate::verifyAndLaunch() {
    std::string data;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0 || st.st_size > options_.maxSize)
        return fail("cannot read the downloaded file");
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t off = 0;
    while (off < data.size()) {
        // Explicit offsets are needed because the writes left the file position at the end. A
        // return of 0 means the file is shorter than fstat() said, and it must fail here or the
        // loop would never end.
        ssize_t n = ::pread(fd_, data.data() + off, data.size() - off, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read the downloaded file");
        off += static_cast<std::size_t>(n);
    }
    Verdict v = verifySignature(data, signature_, settings_.publicKey);
    if (!v.ok) {
        if (listener_.status) listener_.status("Verification failed: " + v.reason);
        return fail("the downloaded updater failed verification: " + v.reason);
    }
    // Executable for the user alone, and only now under its final name.
    if (::fchmod(fd_, 0700) != 0) return fail(std::string("cannot make the updater executable: ") +
                                              std::strerror(errno));
    // On the disk before it takes its final name, so a crash never leaves a torn program there.
    if (::fsync(fd_) != 0) return fail(std::string("cannot write the updater: ") + std::strerror(errno));
    ::close(fd_);
    // Closed before the launch because Linux refuses to execute a file that is open for writing.
    // The -1 keeps discard() from closing the number a second time.
    fd_ = -1;
    std::filesystem::path final = dir_ / kLocalName;
    std::error_code ec;
    std::filesystem::rename(temp_, final, ec);
    if (ec) return fail("cannot install the updater as " + final.string() + ": " + ec.message());
    // Cleared only after a successful rename; until then fail() needs the name to remove the file.
    temp_.clear();
    program_ = final;
    if (!options_.launcher || !options_.launcher(final))
        return fail("cannot start " + final.string());
    outcome_ = Outcome::Launched;
}

// The reason must not refer to text inside ftp_, which is destroyed before the reason is stored.
void MotorDbUpdate::fail(const std::string& reason) {
    ftp_.reset();
    discard();
    failure_ = reason;
    log::write(log::Level::Warning, "updater", reason);
    outcome_ = Outcome::Failed;
}

void MotorDbUpdate::cancel() {
    if (finished()) return;
    ftp_.reset();
    discard();
    outcome_ = Outcome::Cancelled;
}

// Can be called repeatedly. After the rename fd_ is -1 and temp_ is empty, so the destructor
// leaves the installed program alone.
void MotorDbUpdate::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
        temp_.clear();
    }
}

std::optional<dialogs::MessageBoxRequest> outcomeBox(MotorDbUpdate::Outcome outcome,
                                                     const std::string& reply) {
    dialogs::MessageBoxRequest box;
    box.buttons = dialogs::Buttons::OK;
    switch (outcome) {
    case MotorDbUpdate::Outcome::UnexpectedReply:
        // Cuts the line end off the reply: "230 User logged in\r\n" shows as "Error! 230 User
        // logged in". A reply under two characters leaves just the prefix, as the subtraction
        // would wrap around.
        box.text = "Error! " + (reply.size() >= 2 ? reply.substr(0, reply.size() - 2) : "");
        box.icon = dialogs::Icon::Critical;
        box.title = "FTPget";
        return box;
    case MotorDbUpdate::Outcome::NotAvailable:
        box.text = "No Motor Database Updates Available!";
        box.icon = dialogs::Icon::Information;
        return box;
    case MotorDbUpdate::Outcome::Failed:
        box.text = "Error: Failed to update motor data base";
        box.icon = dialogs::Icon::Critical;
        return box;
    // ConnectionLost also ends here, because its text needs the byte counts; the overload taking
    // the update handles it.
    default:
        return std::nullopt;
    }
}

std::optional<dialogs::MessageBoxRequest> outcomeBox(const MotorDbUpdate& update) {
    if (update.outcome() != MotorDbUpdate::Outcome::ConnectionLost)
        return outcomeBox(update.outcome(), update.reply());
    dialogs::MessageBoxRequest box;
    box.buttons = dialogs::Buttons::OK;
    box.text = update.lostText();
    box.icon = dialogs::Icon::Critical;
    return box;
}

std::string connectionLostText(const std::string& host, std::int64_t received,
                               std::int64_t size) {
    // A negative size means unknown and drops the "of" part. The noun agrees with the last number
    // printed: 0 of 1 gives "byte", 65536 of 100000 gives "bytes".
    std::int64_t last = size < 0 ? received : size;
    return "The connection to " + host + " was lost after " + std::to_string(received) +
           (size < 0 ? std::string() : " of " + std::to_string(size)) +
           (last == 1 ? " byte." : " bytes.");
}

bool boxBeforeClosing(MotorDbUpdate::Outcome outcome) {
    return outcome == MotorDbUpdate::Outcome::Failed ||
           outcome == MotorDbUpdate::Outcome::ConnectionLost;
}

} // namespace tunedeck::updater
