/*
 * Finds controllers by UDP broadcast, hands out addresses from a pool file to those that need one,
 * and merges the result into the device table. RunRBOOTP guards one run, which loads the pool and
 * host address, listens once without assigning, and then repeats assigning passes. The pool array
 * carries the state between passes: an item becomes found when a controller answers from its
 * address, and unusable when that address is handed out. Only found items with a serial number
 * reach the table, so a newly assigned controller must answer again in a later pass.
 */
#include "lanbox/rbootp.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "lanbox/ip_table.h"
#include "lanbox/report.h"
#include "net.h"
#include "platform/registry.h"

namespace tunedeck::lanbox {

namespace {

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Addresses are kept in network byte order, which is also their order on the wire.
void putNet(uint8_t* p, uint32_t netOrder) { std::memcpy(p, &netOrder, 4); }
// memcpy avoids an unaligned read, since `p` points into the middle of a packet.
uint32_t getNet(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::string fieldText(const uint8_t* p, size_t field) {
    const auto* c = reinterpret_cast<const char*>(p);
    // strnlen stops at the field's end, so a field filled completely without a terminator is still
    // read within its bounds.
    return std::string(c, ::strnlen(c, field));
}
std::string bounded(const std::string& s, size_t chars) { return s.substr(0, chars); }

} // namespace

// Adds up all bytes except byte 3, where the checksum itself lives, plus one, modulo 256. Skipping
// byte 3 lets encoding and decoding share this function. The added one means an all-zero packet
// needs checksum 1 and is refused with its 0. A byte sum of 0x1FF gives 0x200, stored as 0x00.
uint8_t RbootpChecksum(const uint8_t* packet) {
    unsigned sum = 0;
    for (size_t i = 0; i < kRbootpSize; ++i)
        if (i != 3) sum += packet[i];
    return static_cast<uint8_t>(sum + 1);
}

std::array<uint8_t, kRbootpSize> EncodeRbootp(const RbootpPacket& p) {
    std::array<uint8_t, kRbootpSize> b{};
    b[0] = p.opcode;
    putLe32(&b[4], kRbootpMagic);
    putLe32(&b[8], p.word);
    putNet(&b[12], p.address);
    putNet(&b[16], p.mask);
    putNet(&b[20], p.hostAddress);
    // At most 19 of the 20 field bytes are copied, and below 11 of 12, so the zeroed array leaves
    // a terminator after each text.
    std::memcpy(&b[24], p.serial.data(), std::min<size_t>(p.serial.size(), 19));
    std::memcpy(&b[44], p.name.data(), std::min<size_t>(p.name.size(), 11));
    b[56] = static_cast<uint8_t>(static_cast<uint16_t>(p.dip));
    b[57] = static_cast<uint8_t>(static_cast<uint16_t>(p.dip) >> 8);
    b[58] = p.flags;
    // Must come last, as it covers all the other bytes.
    b[3] = RbootpChecksum(b.data());
    return b;
}

std::optional<RbootpPacket> DecodeRbootp(const uint8_t* data, size_t length) {
    // The length goes first because the later checks read fixed offsets. A longer buffer is
    // accepted and its extra bytes are ignored.
    if (length < kRbootpSize) return std::nullopt;
    if (getLe32(data + 4) != kRbootpMagic) return std::nullopt;
    if (RbootpChecksum(data) != data[3]) return std::nullopt;
    RbootpPacket p;
    p.opcode = data[0];
    p.word = getLe32(data + 8);
    p.address = getNet(data + 12);
    p.mask = getNet(data + 16);
    p.hostAddress = getNet(data + 20);
    p.serial = fieldText(data + 24, 20);
    p.name = fieldText(data + 44, 12);
    p.dip = static_cast<int16_t>(static_cast<uint16_t>(data[56] | data[57] << 8));
    p.flags = data[58];
    return p;
}

std::string ClassfulMask(const std::string& address) {
    uint32_t a = 0;
    if (!net::parseAddress(address, a)) return "0.0.0.0";
    // Network order puts the first octet at the lowest memory address on any host.
    const unsigned first = reinterpret_cast<const uint8_t*>(&a)[0];
    if (first <= 127) return "255.0.0.0";
    if (first <= 191) return "255.255.0.0";
    if (first <= 223) return "255.255.255.0";
    return "0.0.0.0";
}

bool ReadIPPoolFile(const std::filesystem::path& path, IPPool& items) {
    // The pool is cleared before the file is opened, so a failed read leaves no old entries
    // behind.
    items.fill(IPPoolRecord{});
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    int next = 0;
    std::string piece;
    char c;
    bool comment = false;  // inside a comment line that is read in pieces
    auto takeLine = [&](const std::string& line) {
        // Callers pass only non-empty pieces, which back() requires.
        const bool ends = line.back() == '\n';
        if (comment) {
            comment = !ends;
            return;
        }
        // 79 characters plus the terminator fill 80 bytes, in line with the widths in the scan
        // format.
        char first[80] = {}, second[80] = {};
        const int n = std::sscanf(line.c_str(), "%79s %79s", first, second);
        // A comment line ("#" or ";" first) names no address, however long it is.
        if (n >= 1 && (first[0] == '#' || first[0] == ';')) {
            // Remembers an unfinished comment so that its later pieces are not taken for
            // addresses. A 200-character comment with its newline arrives as 79, 79 and 43
            // characters; the last piece ends it.
            comment = !ends;
            return;
        }
        // Blank lines take no slot, and entries beyond the pool's size are ignored.
        if (next >= kPoolSize || n < 1 || first[0] == 0) return;
        auto& item = items[next++];
        item.address = bounded(first, 17);
        // An empty mask is replaced by the classful one when the address is assigned.
        item.mask = n >= 2 ? bounded(second, 17) : std::string();
        item.unusable = false;
    };
    // A line is read with at most 79 characters; a longer one comes in pieces.
    while (in.get(c)) {
        piece += c;
        if (c == '\n' || piece.size() == 79) {
            takeLine(piece);
            piece.clear();
        }
    }
    // The last line may lack a newline.
    if (!piece.empty()) takeLine(piece);
    return true;
}

// Only the number at the start of the file counts. A missing file or other leading text gives
// nullopt, so the caller leaves the time-out as it is. Values outside 32 bits are clamped.
std::optional<int32_t> ReadIpIniReplyTimeout(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return std::nullopt;
    long value = 0;
    const bool read = std::fscanf(f, "%ld", &value) == 1;
    std::fclose(f);
    if (!read) return std::nullopt;
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::vector<std::string> HostAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i && out.size() < 128; i = i->ifa_next) {
        // getifaddrs can list interfaces without an address, so the pointer is tested before the
        // family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        out.push_back(DottedAddress(sin->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return out;
}

// Broadcasts one discover packet and works through the replies. Returns the number of addresses
// handed out, or -1 with `error` set; on success `error` is left alone. With `assign` false it
// only records who answers.
int RbootpExchange(IPPool& items, const std::string& hostAddress, bool assign, int32_t& error,
                   const DiscoverySettings& settings) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = net::udpSocketError(errno);
        return -1;
    }
    // The id is computed from errno before this runs, so the close cannot disturb it.
    auto fail = [&](int32_t id) {
        ::close(fd);
        error = id;
        return -1;
    };
    const int one = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return fail(net::udpOptionError(errno));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(settings.port);
    uint32_t dest = 0;
    if (!net::parseAddress(settings.destination, dest)) return fail(net::udpSendError(EDESTADDRREQ));
    to.sin_addr.s_addr = dest;
    auto send = [&](const RbootpPacket& p) {
        const auto bytes = EncodeRbootp(p);
        return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(bytes.size());
    };

    RbootpPacket discover;
    discover.opcode = kRbootpDiscover;
    uint32_t host = 0;
    if (net::parseAddress(hostAddress, host)) discover.hostAddress = host;
    if (!send(discover)) return fail(net::udpSendError(errno));

    auto copyReply = [](IPPoolRecord& item, const RbootpPacket& r) {
        item.serial = bounded(r.serial, 49);
        item.name = bounded(r.name, 15);
        item.dip = r.dip;
    };
    int assigned = 0;
    // Each reply is awaited for the gather wait; a flood that never pauses still ends.
    for (int datagrams = 0; datagrams < 4096; ++datagrams) {
        // A time-out and a poll error both end the gathering normally, keeping what has been
        // recorded so far.
        if (net::waitReadable(fd, settings.gatherWait) != 1) break;
        uint8_t buffer[kRbootpSize];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) break;
        const auto reply = DecodeRbootp(buffer, static_cast<size_t>(n));
        if (!reply || reply->opcode != kRbootpReply) continue;

        bool placed = false;
        if (reply->address != 0) {
            const std::string dotted = DottedAddress(reply->address);
            for (auto& item : items) {
                // The match compares text, so a pool address must be spelled the way DottedAddress
                // writes it.
                if (item.address == dotted) {
                    item.found = true;
                    copyReply(item, *reply);
                    placed = true;
                    break;
                }
            }
            // With bit 0 of the flags set, a controller outside the pool keeps its address and is
            // recorded in an empty item if there is one. With the bit clear it goes on below and,
            // when assigning, gets a pool address like one that has none.
            if (!placed && (reply->flags & 1)) {
                for (auto& item : items) {
                    if (item.address.empty()) {
                        item.address = dotted;
                        item.found = true;
                        copyReply(item, *reply);
                        break;
                    }
                }
                placed = true;  // taken, or no empty item: nothing more
            }
        }
        if (placed || !assign) continue;

        IPPoolRecord* free = nullptr;
        for (auto& item : items) {
            // Skips addresses that a controller answered from and those already handed out, in
            // this pass or an earlier one.
            if (!item.unusable && !item.found) {
                free = &item;
                break;
            }
        }
        // Fails the whole exchange, although addresses sent out earlier in this pass stay
        // assigned.
        if (!free) return fail(kErrPoolExhausted);
        RbootpPacket give;
        give.opcode = kRbootpAssign;
        // The packet goes to the same destination as the discover, and the word is the only part
        // of the reply it carries back.
        give.word = reply->word;
        net::parseAddress(free->address, give.address);
        net::parseAddress(free->mask.empty() ? ClassfulMask(free->address) : free->mask, give.mask);
        if (!send(give)) return fail(net::udpSendError(errno));
        // Reserves the address so that the next reply gets another one. `found` stays unset until
        // a controller answers from it.
        free->unusable = true;
        copyReply(*free, *reply);
        ++assigned;
    }
    if (::close(fd) != 0) {
        error = net::udpCloseError(errno);
        return -1;
    }
    return assigned;
}

// Returns 0 when the address is already in the table, leaving that entry unchanged, and 1 after an
// exception. The lock spans the lookup and the insertion. runDiscovery calls this while holding
// the same lock, so Lock must allow one thread to take it twice.
int32_t AddRBOOTPEntryToIPTable(IPTable& table, const std::string& address, const std::string& name,
                                const std::string& serial, int32_t dip) {
    try {
        auto lk = table.Lock();
        if (table.FindByIP(address) >= 0) return 0;
        return table.AddEntry(address, serial, name, dip, nullptr);
    } catch (...) {
        reportProblem("Vantorq LanboxControl Debug Message",
                      "Exception Caught!  AddRBOOTPEntryToIPTable caused an exception.", true);
        return 1;
    }
}

namespace {

int32_t runDiscovery(IPTable& table, const DiscoverySettings& settings,
                     std::vector<std::string>& notices) {
    auto reg = settings.registry ? settings.registry : std::make_shared<registry::Registry>();

    // The pool file.
    const auto poolPath = reg->getString(kServerRegistryKey, "IP Pool File Path");
    if (!poolPath) {
        reportProblem("Vantorq LanboxControl Message",
                      "RunRBOOTP could not find registry key for IP Pool file.  Ethernet and Serial "
                      "communications will not function without this file.");
    }
    IPPool items;
    // All three cases stop the run before anything is sent.
    if (!poolPath || poolPath->empty() || !ReadIPPoolFile(*poolPath, items)) return kErrPoolFile;

    const std::vector<std::string> hosts =
        settings.hostAddresses ? *settings.hostAddresses : HostAddresses();

    // The reply time-out: the first number of IPINI.ini in the install directory.
    std::optional<std::filesystem::path> installDir;
    // A registry value wins over the default directory even when it is empty.
    if (const auto dir = reg->getString(kApiRegistryKey, "Install Directory")) installDir = *dir;
    else if (!settings.defaultInstallDirectory.empty()) installDir = settings.defaultInstallDirectory;
    if (installDir) {
        if (const auto timeout = ReadIpIniReplyTimeout(*installDir / "IPINI.ini"))
            SetReplyTimeout(*timeout);
    }

    // The host address: the stored choice when it is still one of ours, else chosen once.
    std::string chosen;
    const auto stored = reg->getString(kServerRegistryKey, "IP");
    uint32_t storedAddress = 0;
    if (stored && net::parseAddress(*stored, storedAddress)) {
        for (const auto& h : hosts) {
            uint32_t a = 0;
            // Compares numeric addresses, then keeps the host list's spelling. A stored address
            // the host no longer has leaves `chosen` empty and leads to a new choice.
            if (net::parseAddress(h, a) && a == storedAddress) chosen = h;
        }
    }
    if (chosen.empty()) {
        int index = 0;
        // The chooser is asked only when there are several addresses. A negative answer or one
        // past the end falls back to the first.
        if (hosts.size() > 1 && settings.chooseAddress) index = std::max(0, settings.chooseAddress(hosts));
        if (index >= static_cast<int>(hosts.size())) index = 0;
        if (!hosts.empty()) chosen = hosts[static_cast<size_t>(index)];
        // With no host address an empty text is stored; it does not parse on the next run, so the
        // choice is made again then.
        reg->setString(kServerRegistryKey, "IP", chosen);
    }
    const std::string host = chosen.empty() ? "0.0.0.0" : chosen;

    int32_t error = 0;
    // Listening without assigning first marks the pool addresses already in use, so that the
    // passes below do not hand them out again. An error here ends the run.
    if (RbootpExchange(items, host, false, error, settings) < 0) return error;
    for (int pass = 0; pass < settings.assignPasses; ++pass) {
        int32_t passError = 0;
        const int n = RbootpExchange(items, host, true, passError, settings);
        // Errors in an assigning pass only end the passes. With three new controllers the first
        // pass returns 3, the pause gives them time to adopt their addresses, and the second hears
        // them there and returns 0.
        if (n <= 0) break;
        clock::current().sleepFor(settings.passPause);
    }

    // One serial number, one controller: the first item found keeps it.
    bool duplicates = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].found || items[i].serial.empty()) continue;
        for (size_t j = 0; j < items.size(); ++j) {
            if (j != i && items[j].found && items[j].serial == items[i].serial) {
                // Clearing `found` keeps the duplicate out of the table and out of later rounds of
                // the outer loop. If items 2, 5 and 7 share a serial number, item 2 clears the
                // other two.
                items[j].found = false;
                duplicates = true;
            }
        }
    }
    if (duplicates) {
        notices.push_back("Two or more controllers have the same serial number on your network. You "
                          "will only be able to communicate with one at a time.");
        reportProblem("Vantorq TCP/IP Server Message", notices.back());
    }

    std::vector<std::pair<std::string, std::string>> boxes;  // shown after the lock
    {
        // Held for the whole merge, so the slot numbers recorded in `seen` still mean the same
        // entries in the final sweep.
        auto lk = table.Lock();
        std::array<bool, kIPTableSize> seen{};
        for (const auto& item : items) {
            if (!item.found || item.serial.empty()) continue;
            // Identity is the serial number, so a controller with a new address keeps its slot.
            int index = table.FindBySerial(item.serial);
            if (index < 0) {
                const int32_t r = AddRBOOTPEntryToIPTable(
                    table, item.address, item.name.empty() ? "Not Available" : item.name,
                    item.serial, item.dip);
                if (r != 0) {
                    std::string text = "The TCPIP Control could not connect to the VLMC CController at "
                                       "IP address = " +
                                       item.address + " due to the following reason: \n" +
                                       ownErrorText(r).value_or(
                                           "Unknown error message (GenerateIPTable_RBootP)");
                    boxes.emplace_back("Vantorq VLMC Ethernet Connection Failed", text.substr(0, 1023));
                    continue;
                }
                // A zero result does not prove that an entry was added, because an address already
                // listed under another serial number also gives 0. Only a second lookup shows the
                // slot.
                index = table.FindBySerial(item.serial);
                if (index < 0) {
                    boxes.emplace_back("Vantorq TCPIP Debug Message",
                                       "ERROR:  A controller could not be added to the device "
                                       "table.  A possible cause is an invalid serial number.");
                    continue;
                }
                seen[static_cast<size_t>(index)] = true;
            } else {
                std::string address;
                table.GetIP(index, address);
                // The new address is cut to kAddressChars first, so characters beyond that limit
                // do not count as a change.
                if (address != bounded(item.address, kAddressChars)) {
                    table.SetIP(index, item.address);
                    table.SetChanged(index, true);
                }
                seen[static_cast<size_t>(index)] = true;
            }
        }
        for (int i = 0; i < kIPTableSize; ++i) {
            std::string serial, address;
            table.GetSerial(i, serial);
            table.GetIP(i, address);
            // Entries that were not heard from lose their address but keep their serial number, so
            // a later run can find them and restore it. The serial link's entry is exempt, as it
            // does not answer broadcasts under that address here.
            if (!seen[static_cast<size_t>(i)] && !serial.empty() && address != settings.serialLinkIP)
                table.SetIP(i, "0.0.0.0");
        }
    }
    for (const auto& [title, text] : boxes) {
        reportProblem(title, text);
        notices.push_back(text);
    }
    return 0;
}

} // namespace

int32_t RunRBOOTP(IPTable& table, const DiscoverySettings& settings, std::vector<std::string>* notices) {
    std::vector<std::string> local;
    try {
        // Without a caller's list the notices go to a local one and are dropped. With one, notices
        // added before an exception remain in it.
        return runDiscovery(table, settings, notices ? *notices : local);
    } catch (...) {
        reportProblem("Vantorq LanboxControl Debug Message",
                      "Exception Caught!  RunRBOOTP caused an exception.", true);
        return 1;
    }
}

} // namespace tunedeck::lanbox
