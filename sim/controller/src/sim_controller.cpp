/*
 * Plays a controller over TCP so that a host program can be run against it. One thread accepts
 * connections and starts a serving thread for each; that thread cuts commands out of the byte
 * stream, records them and passes them to the responder, whose reply goes back as stuffed frames
 * with a CRC, either at once or through a per-client queue drained by another thread. Files travel
 * over a separate connection whose port is named in the reply. m_ guards the shared lists, the
 * faults and the responder, while each client's sendLock covers writes to its socket.
 */
#include "sim/controller.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vlmc/message.h"

namespace tunedeck::sim {

namespace {

constexpr uint8_t kMagic[4] = {0xE7, 0x18, 0x81, 0x7E};

// Loops because send() may take just part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that could end the process.
bool sendAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly n bytes, or returns false on timeout, error or end of stream, when part of the
// buffer may already be filled. The timeout starts anew for each wait, so a trickling peer can
// take longer in total. With n == 0 it succeeds without touching the socket, which offerData()
// relies on for empty files.
bool recvAll(int fd, uint8_t* data, size_t n, int timeoutMs = 5000) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t r = ::recv(fd, data, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int listenOn(const std::string& address, uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks a free port at bind(), so the real number has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

int acceptWithin(int listenFd, int timeoutMs) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // A reply goes out as several small frames; without this every command would wait
    // for the peer's delayed acknowledgement between them.
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

} // namespace

// ---------------------------------------------------------------------------------------

ControllerReply DefaultControllerFirmware::operator()(std::string_view command) {
    // Held for the whole command, because several serving threads can share this firmware and the
    // data threads store received files under the same lock.
    std::lock_guard<std::mutex> g(lock);
    ControllerReply r;
    std::string cmd(command);
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\r')) cmd.pop_back();
    // Matching uses the lower-cased copy, while file names and assigned values are cut from cmd to
    // keep their case; positions are the same in both. "Sys.PrintMode=Ab" stores "Ab" under
    // "sys.printmode", so "?SYS.PRINTMODE" finds it.
    std::string lower = cmd;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "ver") {
        r.text = "VELTRA MC Ethernet 3.1.4\r\n";
    } else if (lower == "?ver" && !variables.count("ver")) {
        r.text = version + "\r\n";
    } else if (lower == "?sys.printmode") {
        auto it = variables.find("sys.printmode");
        r.text = (it == variables.end() ? std::string("0") : it->second) + "\r\n";
    } else if (lower.rfind("send ", 0) == 0 || lower == "upgradefirmware") {
        r.file = ControllerReply::File::Receive;
        r.fileName = lower == "upgradefirmware" ? "vxworksz" : cmd.substr(5);
    } else if (lower.rfind("get ", 0) == 0 || lower.rfind("retrieve ", 0) == 0) {
        const std::string name = cmd.substr(cmd.find(' ') + 1);
        auto it = files.find(name);
        if (it == files.end()) {
            r.error = true;
            r.text = "File not found\r\n";
        } else {
            r.file = ControllerReply::File::Provide;
            r.fileName = it->first;
            r.fileData = it->second;
        }
    } else if (lower == "dir") {
        for (const auto& [name, data] : files) r.text += name + "  " + std::to_string(data.size()) + "\r\n";
    } else if (!lower.empty() && lower[0] == '?') {
        auto it = variables.find(lower.substr(1));
        if (it == variables.end()) {
            r.error = true;
            r.text = "Unknown variable\r\n";
        } else {
            r.text = it->second + "\r\n";
        }
    } else if (const auto eq = lower.find('='); eq != std::string::npos && eq > 0) {
        // An assignment leaves the reply text empty, so over TCP the host gets just the prompt.
        // The eq > 0 test lets "=5" fall through to the unknown command.
        variables[lower.substr(0, eq)] = cmd.substr(eq + 1);
    } else {
        r.error = true;
        r.text = "Unknown command\r\n";
    }
    return r;
}

// ---------------------------------------------------------------------------------------

struct SimController::Client {
    // close() shuts this down but leaves the descriptor open. ~SimController closes it after
    // joining the threads, so the number cannot be reused under a thread that is still sending.
    int fd = -1;
    std::mutex sendLock;
    std::atomic<bool> closed{false};
    // Replies held back by a reply delay, each with the moment it is due, in the order they
    // go out (delayLock).
    std::mutex delayLock;
    std::condition_variable delayChanged;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> delayed;
    std::chrono::steady_clock::time_point lastDue{};
    // The flag is set before delayLock is taken and the notify happens under it. sendDelayed()
    // checks the flag with that lock held, so the wake-up cannot fall between its check and its
    // wait and get lost.
    void close() {
        if (!closed.exchange(true)) ::shutdown(fd, SHUT_RDWR);
        std::lock_guard<std::mutex> g(delayLock);
        delayChanged.notify_all();
    }
    // Sends the delayed replies when they are due, until the client closes.
    void sendDelayed() {
        std::unique_lock<std::mutex> lk(delayLock);
        while (!closed.load()) {
            if (delayed.empty()) {
                delayChanged.wait(lk);
                continue;
            }
            const auto due = delayed.front().first;
            if (std::chrono::steady_clock::now() < due) {
                delayChanged.wait_until(lk, due);
                continue;
            }
            std::vector<uint8_t> bytes = std::move(delayed.front().second);
            delayed.pop_front();
            // delayLock is let go before sendLock is taken. answer() calls holdBack() and close()
            // while it holds sendLock, so nesting the two the other way round here could deadlock.
            lk.unlock();
            {
                std::lock_guard<std::mutex> g(sendLock);
                sendAll(fd, bytes.data(), bytes.size());
            }
            lk.lock();
        }
    }
    // The reply is held back `delay` (never overtaking one held back before it); false when
    // nothing is held back and it can go now.
    bool holdBack(std::chrono::milliseconds delay, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> g(delayLock);
        // While replies are queued, even an undelayed one has to queue. If one is due at 100 ms
        // and an undelayed one comes at 30 ms, its due time is raised from 30 to 100 and it goes
        // out behind the first.
        if (delay.count() <= 0 && delayed.empty()) return false;
        auto due = std::chrono::steady_clock::now() + delay;
        if (due < lastDue) due = lastDue;
        lastDue = due;
        delayed.emplace_back(due, std::move(bytes));
        delayChanged.notify_all();
        return true;
    }
};

std::vector<uint8_t> SimController::buildFrame(uint8_t type, const std::vector<uint8_t>& payload,
                                               uint32_t senderId, uint32_t receiverId) {
    const size_t n = std::min<size_t>(payload.size(), vlmc::kMaxPayload);
    // The length counts the 19 header bytes, the payload and the 2 CRC bytes, but no stuffed
    // bytes: the prompt "-->" with its NUL is 4 bytes and gives 25. The CRC below is likewise
    // taken before stuffing.
    const uint16_t length = static_cast<uint16_t>(n + 21);
    std::vector<uint8_t> raw(19 + n);
    raw[0] = type;
    std::memcpy(&raw[1], kMagic, 4);
    raw[5] = static_cast<uint8_t>(length);
    raw[6] = static_cast<uint8_t>(length >> 8);
    for (int i = 0; i < 4; ++i) raw[7 + i] = static_cast<uint8_t>(senderId >> (8 * i));
    for (int i = 0; i < 4; ++i) raw[11 + i] = static_cast<uint8_t>(receiverId >> (8 * i));
    raw[15] = 1;
    raw[17] = 1;
    std::memcpy(raw.data() + 19, payload.data(), n);
    const uint16_t crc = vlmc::MessageCrc16(raw.data(), raw.size());
    raw.push_back(static_cast<uint8_t>(crc));
    raw.push_back(static_cast<uint8_t>(crc >> 8));
    // The firmware stuffs every byte after the magic: a 0x18 follows each 0xE7.
    std::vector<uint8_t> out(raw.begin(), raw.begin() + 5);
    for (size_t i = 5; i < raw.size(); ++i) {
        out.push_back(raw[i]);
        if (raw[i] == 0xE7) out.push_back(0x18);
    }
    return out;
}

SimController::SimController(std::string address, uint16_t port)
    : address_(std::move(address)), firmware_(std::make_shared<DefaultControllerFirmware>()) {
    listenFd_ = listenOn(address_, port, port_);
    // The responder holds its own reference to the firmware. offerData() uses firmware_ directly,
    // so received files are stored there even after setResponder() has put another responder in
    // place.
    auto fw = firmware_;
    responder_ = [fw](std::string_view c) { return (*fw)(c); };
    if (listenFd_ >= 0) acceptThread_ = std::thread([this] { acceptLoop(); });
}

SimController::~SimController() {
    stop_.store(true);
    if (acceptThread_.joinable()) acceptThread_.join();
    dropConnections();
    // Threads may start further threads (data connections) until they are joined.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(m_);
            // The threads are swapped out and joined without m_, because they take m_ themselves.
            // A serving thread adds its data threads before it ends, so an empty list after a
            // round of joins means that nobody is left to add more.
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    std::lock_guard<std::mutex> g(m_);
    for (auto& c : clients_) ::close(c->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
}

void SimController::setResponder(ControllerResponder responder) {
    std::lock_guard<std::mutex> g(m_);
    responder_ = std::move(responder);
}

void SimController::setFaults(const ControllerFaults& faults) {
    std::lock_guard<std::mutex> g(m_);
    faults_ = faults;
}

void SimController::acceptLoop() {
    while (!stop_.load()) {
        const int fd = acceptWithin(listenFd_, 20);
        if (fd < 0) continue;
        auto client = std::make_shared<Client>();
        client->fd = fd;
        std::lock_guard<std::mutex> g(m_);
        // Clients are not removed from this list when they close, which is why the counting
        // methods look at the closed flag.
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
        changed_.notify_all();
    }
}

void SimController::serve(std::shared_ptr<Client> client) {
    std::thread delayedSender([client] { client->sendDelayed(); });
    // Joins the sender on each way out of serve(), since destroying a joinable std::thread
    // terminates the program. close() comes first because sendDelayed() runs until the client is
    // closed.
    struct Join {
        Client& client;
        std::thread& thread;
        ~Join() {
            client.close();
            thread.join();
        }
    } join{*client, delayedSender};
    // Commands come unstuffed: find the magic, read the length, the rest, check the CRC.
    std::vector<uint8_t> window;
    uint8_t byte;
    while (!stop_.load() && !client->closed.load()) {
        pollfd p{client->fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(client->fd, &byte, 1, 0);
        if (n <= 0) break;
        window.push_back(byte);
        // Five bytes are needed because the type stands before the magic. Trimming noise to its
        // last 8 bytes keeps a type and a partly received magic that straddle the cut.
        if (window.size() < 5 || std::memcmp(&window[window.size() - 4], kMagic, 4) != 0) {
            if (window.size() > 64) window.erase(window.begin(), window.end() - 8);
            continue;
        }
        std::vector<uint8_t> frame = {window[window.size() - 5]};
        frame.insert(frame.end(), kMagic, kMagic + 4);
        window.clear();
        uint8_t len[2];
        if (!recvAll(client->fd, len, 2)) break;
        const uint16_t length = static_cast<uint16_t>(len[0] | len[1] << 8);
        // 21 is a frame without payload, and 711 leaves room for 690 payload bytes. Without the
        // lower bound, the subtraction and the offsets below could run outside the buffer.
        if (length < 21 || length > 711) continue;
        frame.push_back(len[0]);
        frame.push_back(len[1]);
        frame.resize(length);
        if (!recvAll(client->fd, frame.data() + 7, length - 7u)) break;
        const uint16_t crc = vlmc::MessageCrc16(frame.data(), length - 2u);
        // A frame with a wrong CRC gets no reply and is not recorded, so waitForCommands() does
        // not count it.
        if ((frame[length - 2] | frame[length - 1] << 8) != crc) continue;
        std::string text(frame.begin() + 19, frame.end() - 2);
        text = text.substr(0, text.find('\0'));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        uint32_t sender = 0;
        for (int i = 0; i < 4; ++i) sender |= static_cast<uint32_t>(frame[7 + i]) << (8 * i);
        size_t number = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            commands_.push_back(text);
            frames_.push_back(frame);
            // Numbers run from 1 across all clients; answer() compares them with
            // faults.unfinishedReply, where 0 means off.
            number = commands_.size();
            changed_.notify_all();
        }
        answer(*client, text, sender, number);
    }
    client->close();
}

// Opens a connection for one file transfer and returns its port, or 0 when listening fails. The
// socket is already listening on return, so the host may connect as soon as it reads the reply; a
// thread waits about 5 s for it (250 times 20 ms) and then moves the data.
uint16_t SimController::offerData(const ControllerReply& reply) {
    uint16_t port = 0;
    const int lfd = listenOn(address_, 0, port);
    if (lfd < 0) return 0;
    ControllerFaults faults;
    {
        std::lock_guard<std::mutex> g(m_);
        faults = faults_;
    }
    auto fw = firmware_;
    std::lock_guard<std::mutex> g(m_);
    threads_.emplace_back([this, lfd, reply, faults, fw] {
        int fd = -1;
        for (int i = 0; i < 250 && fd < 0 && !stop_.load(); ++i) fd = acceptWithin(lfd, 20);
        ::close(lfd);
        if (fd < 0) return;
        if (reply.file == ControllerReply::File::Receive) {
            uint8_t size[4];
            if (recvAll(fd, size, 4)) {
                // Zero or a negative size gives an empty buffer; recvAll() then succeeds at once
                // and an empty file is stored.
                const int32_t n = static_cast<int32_t>(size[0] | size[1] << 8 | size[2] << 16 |
                                                       static_cast<uint32_t>(size[3]) << 24);
                std::vector<uint8_t> data(n > 0 ? static_cast<size_t>(n) : 0);
                if (recvAll(fd, data.data(), data.size())) {
                    {
                        std::lock_guard<std::mutex> fg(fw->lock);
                        fw->files[reply.fileName] = data;
                    }
                    if (!faults.fileNoAck) {
                        const uint8_t ack = 6;
                        sendAll(fd, &ack, 1);
                    }
                }
            }
        } else {
            std::vector<uint8_t> out(4);
            // The faults make the announced size disagree with the data: a 100-byte file with
            // fileAnnounceExtra 10 announces 110 and sends 100, while fileExtraBytes adds bytes
            // that are not announced. 0xFFFFFFF0 reads as -16 in a signed 32-bit number.
            uint32_t n = static_cast<uint32_t>(reply.fileData.size() + faults.fileAnnounceExtra);
            if (faults.fileNegativeSize) n = 0xFFFFFFF0u;
            for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
            out.insert(out.end(), reply.fileData.begin(), reply.fileData.end());
            out.insert(out.end(), faults.fileExtraBytes, 'X');
            sendAll(fd, out.data(), out.size());
            uint8_t ack = 0;
            const bool broken = faults.fileAnnounceExtra > 0 || faults.fileNegativeSize;
            if (!broken && recvAll(fd, &ack, 1)) {
                std::lock_guard<std::mutex> ag(m_);
                lastHostAck_ = ack;
            }
        }
        ::close(fd);
    });
    return port;
}

// Works on copies of the responder and the faults, so m_ is free while the responder runs and it
// may take its time or call methods that lock m_. With the silence fault the command still shows
// up in commands(), because serve() recorded it before.
void SimController::answer(Client& client, const std::string& command, uint32_t senderId, size_t number) {
    ControllerResponder responder;
    ControllerFaults faults;
    {
        std::lock_guard<std::mutex> g(m_);
        responder = responder_;
        faults = faults_;
    }
    if (faults.silence) return;
    ControllerReply reply = responder ? responder(command) : ControllerReply{};
    if (reply.file != ControllerReply::File::None) {
        const uint16_t port = offerData(reply);
        reply.text = "New recipient " + std::to_string(port) + "\n\r";
    }
    std::vector<std::vector<uint8_t>> frames;
    auto textPayload = [](std::string_view t) {
        std::vector<uint8_t> p(t.begin(), t.end());
        p.push_back(0);
        return p;
    };
    if (!reply.frames.empty()) {
        // Paced: each frame held back to its own moment, in order.
        for (const auto& f : reply.frames) {
            // Offsets of 0, 50 and 100 ms with a replyDelay of 10 ms fall due at about 10, 60 and
            // 110 ms. No prompt is added to paced frames, and the faults further down do not touch
            // them.
            auto bytes = buildFrame(f.type, textPayload(f.text), 0, senderId);
            if (client.holdBack(faults.replyDelay + f.at, bytes)) continue;
            std::lock_guard<std::mutex> g(client.sendLock);
            sendAll(client.fd, bytes.data(), bytes.size());
        }
        return;
    }
    if (reply.error) {
        frames.push_back(buildFrame('E', textPayload(reply.text), 0, senderId));
    } else {
        // A text of 1300 characters becomes data frames of 600, 600 and 100 before the prompt; an
        // empty text leaves the prompt alone.
        for (size_t at = 0; at < reply.text.size(); at += 600)
            frames.push_back(buildFrame('D', textPayload(std::string_view(reply.text).substr(at, 600)), 0,
                                        senderId));
    }
    frames.push_back(buildFrame('P', textPayload("-->"), 0, senderId));
    if (faults.unfinishedReply != 0 && number == faults.unfinishedReply) {
        // Its first frame (an empty one when the reply is only its prompt), then nothing.
        frames.erase(frames.begin() + (frames.size() > 1 ? 1 : 0), frames.end());
        if (frames.empty()) frames.push_back(buildFrame('D', textPayload(""), 0, senderId));
    }

    // Held over the whole reply, so a frame from sendRaw() cannot land between the frames of one
    // sent at once.
    std::lock_guard<std::mutex> g(client.sendLock);
    if (faults.garbageBefore > 0) {
        // Seeded with the count, so the same setting gives the same junk on each run.
        std::mt19937 rng(static_cast<unsigned>(faults.garbageBefore));
        std::vector<uint8_t> junk(faults.garbageBefore);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        sendAll(client.fd, junk.data(), junk.size());
    }
    if (faults.partialFrame) {
        sendAll(client.fd, frames[0].data(), frames[0].size() / 2);
        return;
    }
    if (faults.disconnectMidReply) {
        sendAll(client.fd, frames[0].data(), frames[0].size());
        if (frames.size() > 1) sendAll(client.fd, frames[1].data(), frames[1].size() / 2);
        client.close();
        return;
    }
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    if (client.holdBack(faults.replyDelay, bytes)) return;
    for (const auto& f : frames) sendAll(client.fd, f.data(), f.size());
}

void SimController::sendAsync(uint8_t type, std::string_view text) {
    std::vector<uint8_t> p(text.begin(), text.end());
    p.push_back(0);
    sendFrame(static_cast<uint8_t>(type | 0x80), p);
}

void SimController::sendFrame(uint8_t type, const std::vector<uint8_t>& payload, uint32_t senderId) {
    sendRaw(buildFrame(type, payload, senderId, 0));
}

// Writes the bytes as they are to each open connection, bypassing the delay queue, so they can
// arrive ahead of replies held back. The list is copied first because sendAll() can block on a
// host that does not read, and m_ must stay free meanwhile.
void SimController::sendRaw(const std::vector<uint8_t>& bytes) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> g(m_);
        clients = clients_;
    }
    for (auto& c : clients) {
        if (c->closed.load()) continue;
        std::lock_guard<std::mutex> g(c->sendLock);
        sendAll(c->fd, bytes.data(), bytes.size());
    }
}

std::vector<std::string> SimController::commands() const {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
}

std::vector<std::vector<uint8_t>> SimController::commandFrames() const {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
}

bool SimController::waitForCommands(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, wait, [&] { return commands_.size() >= n; });
}

int SimController::connectionCount() const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const auto& c : clients_) n += c->closed.load() ? 0 : 1;
    return n;
}

bool SimController::waitForConnections(int n, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lk(m_);
    // Counts for itself instead of calling connectionCount(), which would lock m_ a second time
    // while the predicate already runs under it.
    return changed_.wait_for(lk, wait, [&] {
        int open = 0;
        for (const auto& c : clients_) open += c->closed.load() ? 0 : 1;
        return open >= n;
    });
}

void SimController::dropConnections() {
    std::lock_guard<std::mutex> g(m_);
    for (auto& c : clients_) c->close();
}

std::optional<uint8_t> SimController::lastHostAck() const {
    std::lock_guard<std::mutex> g(m_);
    return lastHostAck_;
}

} // namespace tunedeck::sim
