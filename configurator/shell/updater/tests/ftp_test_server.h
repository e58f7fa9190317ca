// A small FTP server on 127.0.0.1 for the updater's tests: one thread that serves control
// connections one after the other, answers the few commands the updater sends, and for RETR
// takes the passive data connection (EPSV, PASV) or opens the active one to the address
// EPRT or PORT named. Replies are scriptable per command (refuse passive mode with
// setReply("EPSV", "502 ...") and setReply("PASV", "502 ...")).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::updater::test {

class TestFtpServer {
public:
    struct File {
        std::string bytes;
        std::optional<std::string> reply150; // the transfer reply; default names the size
        // After the data connection has ended: empty, no reply at all.
        std::string completion = "226 Transfer complete\r\n";
        // Sends only this many bytes, then drops the data and the control connection
        // without a completion reply, as a server that dies; `reset`: with a reset rather
        // than a clean close.
        std::optional<std::size_t> cutAfter;
        bool reset = false;
    };

    TestFtpServer();
    ~TestFtpServer();

    std::uint16_t port() const { return port_; }

    void addFile(const std::string& path, std::string bytes,
                 std::optional<std::string> reply150 = std::nullopt);
    void addFile(const std::string& path, File file);
    // The address a PASV reply names ("h1,h2,h3,h4"); default 127,0,0,1.
    void namePassiveAddress(std::string commaAddress);
    // The greeting; empty: the server accepts and never says a word.
    void setGreeting(std::string greeting);
    // The reply to a command verb ("USER", "PASS", "TYPE", "PORT", "RETR"), replacing the
    // default; empty: no reply at all.
    void setReply(const std::string& verb, std::string reply);
    // Sends every control reply in pieces of `bytes`, pausing `pauseMs` between them, so the
    // client sees a reply arrive in several reads.
    void splitReplies(std::size_t bytes, int pauseMs);
    // Runs when a PORT command arrives, before the server answers it, with the address and
    // port it names.
    void onPort(std::function<void(const std::string& host, int port)> hook);

    // Command lines received so far (without CR LF), all sessions.
    std::vector<std::string> commands() const;
    // Control connections accepted so far.
    int sessions() const;
    // Waits (real time) until `n` commands have arrived.
    bool waitForCommands(std::size_t n, int timeoutMs) const;
    // Waits (real time) until the current control connection has been closed by the client.
    bool waitForClientClose(int timeoutMs) const;

private:
    void run();
    void serve(int fd);
    // False: the control connection is dropped.
    bool handle(int fd, const std::string& line);
    int openPassive();
    void sendAll(int fd, const std::string& bytes);
    void sendReply(int fd, const std::string& bytes);

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::map<std::string, File> files_;
    std::string greeting_ = "220 Test FTP server ready\r\n";
    std::map<std::string, std::string> replies_;
    std::function<void(const std::string&, int)> portHook_;
    std::vector<std::string> commands_;
    int sessions_ = 0;
    std::size_t pieceBytes_ = 0;
    int piecePauseMs_ = 0;
    bool clientClosed_ = false;
    std::string dataHost_;
    int dataPort_ = 0;
    int passive_ = -1; // the listener of a passive data connection
    std::string passiveAddress_ = "127,0,0,1";
};

// Connects from `fromAddress` (e.g. "127.0.0.2") to host:port, sends `bytes`, and waits up
// to `timeoutMs` for the other end to close. True when it was closed.
bool connectSendAndWaitClosed(const std::string& fromAddress, const std::string& host, int port,
                              const std::string& bytes, int timeoutMs);

} // namespace tunedeck::updater::test
