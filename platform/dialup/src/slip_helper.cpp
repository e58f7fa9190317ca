// tunedeck-slip: the system dial-up backend's link. Opens the entry's serial line and a
// network interface of its own (a TUN interface with our address and the far end's, which
// routes the far end's address over the line), tells the dialing program through the
// ready descriptor ('U' up, 'P' no right to make network interfaces, 'L' the line cannot be
// opened, 'I' the interface cannot be set up), then carries SLIP frames between the two
// until it is told to end (SIGTERM, the hang-up). It outlives the program that started it.
#include "platform/slip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void onTerm(int) { g_stop = true; }

speed_t speedOf(int baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B19200;
    }
}

// The line's device path: TUNEDECK_COM<n> when set, else /dev/ttyS<n-1>.
std::string linePath(int port) {
    const std::string var = "TUNEDECK_COM" + std::to_string(port);
    if (const char* p = std::getenv(var.c_str()); p && *p) return p;
    return "/dev/ttyS" + std::to_string(port - 1);
}

bool setAddress(int sock, const char* name, unsigned long request, const std::string& address) {
    ifreq r{};
    std::snprintf(r.ifr_name, IFNAMSIZ, "%s", name);
    auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return false;
    return ::ioctl(sock, request, &r) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int port = 1, baud = 19200, ready = -1;
    std::string local = "192.168.0.2", remote = "192.168.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") port = std::atoi(v.c_str());
        else if (k == "--baud") baud = std::atoi(v.c_str());
        else if (k == "--local") local = v;
        else if (k == "--remote") remote = v;
        else if (k == "--ready-fd") ready = std::atoi(v.c_str());
    }
    auto tell = [&](char c) {
        if (ready >= 0) {
            (void)!::write(ready, &c, 1);
            ::close(ready);
            ready = -1;
        }
    };

    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq r{};
    r.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(r.ifr_name, IFNAMSIZ, "slip%%d");
    if (tun < 0 || ::ioctl(tun, TUNSETIFF, &r) != 0) {
        tell(errno == EPERM || errno == EACCES ? 'P' : 'I');
        return 3;
    }
    const int line = ::open(linePath(port).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0) {
        tell('L');
        return 4;
    }
    termios t{};
    ::tcgetattr(line, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speedOf(baud));
    ::cfsetospeed(&t, speedOf(baud));
    ::tcsetattr(line, TCSANOW, &t);

    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq up{};
    std::snprintf(up.ifr_name, IFNAMSIZ, "%s", r.ifr_name);
    up.ifr_mtu = 1006;
    bool ok = sock >= 0 && setAddress(sock, r.ifr_name, SIOCSIFADDR, local) &&
              setAddress(sock, r.ifr_name, SIOCSIFDSTADDR, remote) && ::ioctl(sock, SIOCSIFMTU, &up) == 0;
    if (ok) {
        up.ifr_flags = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT | IFF_NOARP;
        ok = ::ioctl(sock, SIOCSIFFLAGS, &up) == 0;
    }
    if (sock >= 0) ::close(sock);
    if (!ok) {
        tell(errno == EPERM || errno == EACCES ? 'P' : 'I');
        return 5;
    }
    // A session of its own: the link stays when the dialing program ends.
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, onTerm);
    tell('U');
    return tunedeck::slip::runLink(line, tun, g_stop) == 0 ? 0 : 6;
}
