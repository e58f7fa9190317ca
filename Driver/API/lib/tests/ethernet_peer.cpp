// A second program using the device API on the Ethernet road, for the tests of several
// processes: it initialises the library, sets a handler window, creates the Ethernet
// controller named by its argument ("SN:S2") and prints "ready <result>". Every
// asynchronous message its handler window receives is printed as "got <text>|<type>".
// A line "quit" on standard input ends it with VQTerminate ("bye <result>").
#include "vqapi32.h"

#include "platform/winmsg.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace winmsg = tunedeck::winmsg;

namespace {

winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m != WM_VQ_ASYNC_MESSAGE) return winmsg::DefWindowProc(h, m, w, l);
    char text[VQ_ASYNC_TEXT_SIZE] = {};
    char type = 0;
    VQAsyncGetMessage(static_cast<VQHGLOBAL>(l), text, sizeof text, &type);
    std::printf("got %s|%c\n", text, type);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (VQInitialize() != 0) return 3;
    winmsg::RegisterClass("EthernetPeerHandler", &handlerProc);
    const winmsg::HWND handler = winmsg::CreateWindow("EthernetPeerHandler", "peer");
    VQAsyncSetHandler(handler);
    const VQHANDLE controller = VQCreateController(VQ_PRODUCT_CONTROLLER, "Peer", VQ_COMM_ETHERNET, 0, argv[1]);
    std::printf("ready %u\n", controller != 0 ? 1u : 0u);
    std::fflush(stdout);

    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {winmsg::queueFd(), POLLIN, 0}};
        ::poll(fds, 2, 20);
        winmsg::ProcessPendingMessages();
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char c = 0;
            if (::read(STDIN_FILENO, &c, 1) != 1) break;
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            if (line == "quit") break;
            line.clear();
        }
    }
    const VQApiErrorCode r = VQTerminate();
    std::printf("bye %u\n", r);
    std::fflush(stdout);
    return 0;
}
