#include "platform/rpc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire.h"

namespace tunedeck::rpc {

namespace {

using std::chrono::milliseconds;

// Starts `exe` as a daemon: a grandchild in its own session, standard streams on
// /dev/null or the log, no descriptors of ours but those. Returns 0 or the errno of the
// failed start (exec included, reported through a close-on-exec pipe).
int spawnDetached(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& logFile) {
    std::vector<std::string> argvStore;
    argvStore.push_back(exe);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull) return errno;
    UniqueFd out;
    if (!logFile.empty()) {
        out.reset(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                         0600));
        if (!out) return errno;
    }
    const int outFd = out ? out.get() : devnull.get();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) return errno;
    UniqueFd rd(pipeFds[0]), wr(pipeFds[1]);

    // Only async-signal-safe calls between fork and exec.
    pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        ::dup2(devnull.get(), 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        // Keep the error pipe above the standard streams, close everything else.
        int errFd = ::fcntl(wr.get(), F_DUPFD_CLOEXEC, 3);
        if (errFd < 0) ::_exit(127);
        if (errFd > 3 && ::syscall(SYS_close_range, 3u, unsigned(errFd - 1), 0u) < 0)
            for (int fd = 3; fd < errFd; ++fd) ::close(fd);
        if (::syscall(SYS_close_range, unsigned(errFd + 1), ~0u, 0u) < 0)
            for (int fd = errFd + 1; fd < 4096; ++fd) ::close(fd);
        ::execv(exe.c_str(), argv.data());
        int e = errno;
        (void)!::write(errFd, &e, sizeof e);
        ::_exit(127);
    }
    wr.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execErr = 0;
    ssize_t n;
    do {
        n = ::read(rd.get(), &execErr, sizeof execErr);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof execErr) return execErr;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
    return 0;
}

} // namespace

Errc connectOrStart(Client& client, const std::string& socketPath,
                    const std::string& serverExecutable, const std::vector<std::string>& args,
                    Duration timeout, const std::string& logFile) {
    // Starting a process takes real time, whatever clock the protocol runs on.
    clock::Deadline deadline(clock::system(), timeout);
    Errc e = client.connect(socketPath, deadline.remaining());
    // Refused may also be a server that stopped listening as we arrived: look again below.
    if (e != Errc::NoServer && e != Errc::Refused) return e;

    // One client at a time looks again and, if still nobody answers, starts the server.
    const std::string lockPath = socketPath + ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return Errc::System;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) < 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return Errc::System;
        if (deadline.expired()) return Errc::Timeout;
        deadline.clock().sleepFor(milliseconds(10));
    }
    e = client.connect(socketPath, deadline.remaining());
    if (e != Errc::NoServer) return e;  // someone else's server came up meanwhile

    if (spawnDetached(serverExecutable, args, logFile) != 0) return Errc::StartFailed;
    for (;;) {
        e = client.connect(socketPath, deadline.remaining());
        if (e == Errc::Ok) return e;
        // Not there yet, or a server on its way out: try again until the deadline.
        if (deadline.expired()) return e == Errc::NoServer ? Errc::Timeout : e;
        deadline.clock().sleepFor(milliseconds(10));
    }
}

} // namespace tunedeck::rpc
