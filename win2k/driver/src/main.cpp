// vlmc: the card driver process. Serves the cards of its configuration and those given with
// --card on one socket each in the driver's socket folder until SIGTERM or SIGINT, then stops
// in order (pending requests cancelled, handles closed, sockets removed). SIGHUP reads the
// configuration again: cards added there appear, cards taken out of it go.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "vlmc/driver.h"
#ifdef VLMC_LOCAL_TEST_CARDS
#include "vlmc/local_sim_card.h"
#endif

namespace {

void usage(std::ostream& out) {
    out << "usage: vlmc [--card sim:NAME|uio:/dev/uioN[:MAP] ...] [--config FILE]\n"
           "            [--socket-dir DIR] [--foreground]\n"
           "       vlmc --help\n"
           "Serves the cards of its configuration and those given with --card, one socket\n"
           "each: sim:NAME a simulated card (tunedeck-sim card NAME), uio:/dev/uioN a card\n"
           "through Linux UIO. SIGHUP reads the configuration again; SIGTERM stops.\n";
}

// Detaches from the terminal; the parent returns only once the child reported whether its
// sockets are up, and exits with that result.
int daemonize(int& readyFd) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        ::close(p[1]);
        char ok = 0;
        const ssize_t n = ::read(p[0], &ok, 1);
        ::_exit(n == 1 && ok == 1 ? 0 : 1);
    }
    ::close(p[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
    }
    readyFd = p[1];
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tunedeck::vlmc::driver;
    Options options;
#ifdef VLMC_LOCAL_TEST_CARDS
    // The test build: "--card simlocal:NAME" runs a simulated card inside this process.
    options.localCards = simulatedLocalCards();
#endif
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(std::cout);
            return 0;
        }
        if (a == "--card" && i + 1 < argc) {
            std::string error;
            auto spec = parseCardSpec(argv[++i], error);
            if (!spec) {
                std::cerr << "vlmc: " << error << "\n";
                usage(std::cerr);
                return 2;
            }
            options.cards.push_back(*spec);
        } else if (a == "--socket-dir" && i + 1 < argc) {
            options.socketDir = argv[++i];
        } else if (a == "--config" && i + 1 < argc) {
            options.configFile = argv[++i];
        } else if (a == "--foreground") {
            foreground = true;
        } else {
            std::cerr << "vlmc: unknown argument " << a << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    int readyFd = -1;
    if (!foreground && daemonize(readyFd) != 0) {
        std::perror("vlmc: fork");
        return 1;
    }
    // The signals are taken by this thread alone (sigwait); every thread started later
    // inherits the blocked mask. A client that goes away mid-reply must not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (foreground)
        options.onSocket = [](const std::string& path) {
            std::cout << "vlmc: " << path << std::endl;
        };
    Driver driver(options);
    std::string error;
    const bool ok = driver.start(&error);
    if (readyFd >= 0) {
        const char r = ok ? 1 : 0;
        (void)!::write(readyFd, &r, 1);
        ::close(readyFd);
    }
    if (!ok) return 1;
    for (;;) {
        int sig = 0;
        if (sigwait(&stopSignals, &sig) != 0) continue;
        if (sig == SIGHUP) {
            driver.reload();
            if (foreground) std::cout << "vlmc: reloaded" << std::endl;
            continue;
        }
        break;
    }
    driver.stop();
    return 0;
}
