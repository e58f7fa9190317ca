// Small helpers of the driver's tests: bounded waits, request records, child processes with
// their standard input and output on pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vlmc/vlmcdd.h"

// Handed to posix_spawn below, so a child sees the variables the test has set up to that moment.
extern char** environ;

namespace vlmc_test {

using namespace std::chrono_literals;

// Calls f every 2 ms until it is true or the limit is over. Child uses it to put a bound on
// waiting for a process.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last try after the deadline, so a change during the final sleep is not missed.
    return f();
}

// The bytes of a _VLMC_COMMAND alone, without the output length that precedes a record in a
// request body. CommandSize counts the NUL: "?VER" gives 5.
inline std::vector<uint8_t> commandRecord(const std::string& text, uint32_t outputSize = 100) {
    tunedeck::vlmc::_VLMC_COMMAND c{};
    c.OutputSize = outputSize;
    // Copies at most one byte less than the array holds; the zeroed record supplies the closing
    // NUL.
    std::strncpy(c.CommandString, text.c_str(), sizeof c.CommandString - 1);
    c.CommandSize = static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> rec(sizeof c);
    std::memcpy(rec.data(), &c, sizeof c);
    return rec;
}

// Like commandRecord, for a file request: fields not set here stay zero.
inline std::vector<uint8_t> transferRecord(const std::string& command, uint32_t outputSize = 100) {
    tunedeck::vlmc::_VLMC_TRANSFER t{};
    t.OutputSize = outputSize;
    std::strncpy(t.CommandString, command.c_str(), sizeof t.CommandString - 1);
    std::vector<uint8_t> rec(sizeof t);
    std::memcpy(rec.data(), &t, sizeof t);
    return rec;
}

// The defaults stand for "no reply": an errorCode of 0xFFFFFFFF is what parseReply leaves when the
// output is too short.
struct Reply {
    uint32_t errorCode = 0xFFFFFFFF;
    char type = 0;
    std::string text;
};

// The _VLMC_REPLY of a command or file request.
inline Reply parseReply(const std::vector<uint8_t>& out) {
    Reply r;
    if (out.size() < tunedeck::vlmc::kReplyHeadSize) return r;
    // The fields are read by byte position: error code at 4 to 7, type at 8, text length at 9 to
    // 12. The length is not aligned, hence memcpy.
    std::memcpy(&r.errorCode, out.data() + 4, 4);
    r.type = static_cast<char>(out[8]);
    uint32_t n = 0;
    std::memcpy(&n, out.data() + 9, 4);
    const size_t at = offsetof(tunedeck::vlmc::_VLMC_REPLY, OutputString);
    // The stated length is capped by the bytes present: a length of 100 with 20 bytes of text
    // gives 20.
    r.text.assign(reinterpret_cast<const char*>(out.data() + at),
                  std::min<size_t>(n, out.size() - at));
    return r;
}

// Creates a new folder and returns its path; removing it is left to the caller. The template is a
// local string because mkdtemp writes the final name into it.
inline std::filesystem::path tempDir(const char* stem) {
    std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
    return ::mkdtemp(tmpl.data());
}

// A child process with its standard input and output on pipes.
struct Child {
    // Above 0 while there is a child to signal or wait for. finish and kill set it back to -1 once
    // they have collected it, as the system may then give the number to another process.
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    // Output already read but not yet matched; it carries over from one waitFor to the next.
    std::string buffered;

    explicit Child(const std::vector<std::string>& args) {
        int i[2], o[2];
        // With O_CLOEXEC the child keeps only the copies dup2 makes on 0 and 1. Otherwise it would
        // also hold the writing end of its own input and never see the end of it when finish
        // closes ours.
        if (::pipe2(i, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // args[0] is used as a path, without a search in PATH. After a failed spawn the value of
        // pid is not defined, so it is reset.
        if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(i[0]);
        ::close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~Child() {
        // Input is closed first, which lets a child that reads it end by itself. Output stays open
        // until the child is gone, so its last writes do not hit a broken pipe.
        if (in >= 0) ::close(in);
        kill(SIGTERM);
        if (out >= 0) ::close(out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until `want` has been seen (bounded); the text up to and including it is consumed.
    bool waitFor(const std::string& want,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        // One deadline for the whole wait: each poll gets only the time left, so a child that
        // keeps sending other text cannot stretch it.
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Looks at the kept text before reading more. With "ok\nnext\n" buffered, waiting for
            // "ok\n" leaves "next\n" for the next call.
            if (auto at = buffered.find(want); at != std::string::npos) {
                buffered.erase(0, at + want.size());
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            // 0 means the child has closed its output, so the wanted text can no longer come.
            if (n <= 0) return false;
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
    // One instruction line; true when the child answered "ok".
    bool tell(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(in, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return false;
        // Other output before the "ok" is dropped with it. A different answer is not recognised as
        // such: it shows as false after the time limit.
        return waitFor("ok\n");
    }
    // Closes its standard input and waits (bounded) for its end: its exit status.
    int finish() {
        if (in >= 0) ::close(in);
        in = -1;
        int status = 0;
        // A child that does not end within the limit is ended by kill, and the result is then that
        // of the signal. Without a child the result is -1.
        if (pid <= 0 || !eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
            return kill();
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool alive() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Only sends the signal: the child is not waited for, so finish or kill still has to collect
    // it.
    void signal(int sig) {
        if (pid > 0) ::kill(pid, sig);
    }
    // Ends the child (bounded, then SIGKILL); its exit status or 128 + signal.
    int kill(int sig = SIGTERM) {
        if (pid <= 0) return -1;
        ::kill(pid, sig);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so the wait after it needs no bound.
        if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
        // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives
        // 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

} // namespace vlmc_test
