// The card driver as a user-space process: it loads the driver (vlmc::wdm) into the kernel
// layer's device manager, adds the cards of its configuration and of its command line, and
// offers each started card as a device on its own local RPC socket (card<N>.sock, N the
// driver's device number). The socket appears when the card's device interface is enabled
// and goes when it is disabled (stop of the driver, removal of the card).
//
// One connection is one open handle of the card; a request's method is the I/O control
// code, its body the output buffer length (u32, little endian) followed by the packed
// _VLMC_* input record, and a host file travels with it as a descriptor. The reply's status
// is the NTSTATUS, its payload the output bytes.
//
// For the card library's NT 4 build the process also serves the fixed names of that
// driver: the control device VLMC.sock (card count and driver version) and VLMC0.sock ..
// VLMC3.sock beside card0.sock .. card3.sock (the same devices).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::vlmc::driver {

// One card given on the command line.
struct CardSpec {
    enum class Kind {
        SimLocal, // a simulated card run inside the driver process ("simlocal:NAME"), for
                  // tests only: a driver given no local cards (Options::localCards) refuses it
        Sim,      // a simulated card of another process, tunedeck-sim card --name NAME ("sim:NAME")
        Uio,      // a card behind a UIO device ("uio:/dev/uioN[:MAP]")
    } kind = Kind::Sim;
    std::string name;   // the card's name (simulated cards), or the device's file name
    std::string device; // Uio: the device path
    unsigned map = 0;   // Uio: the memory map index
};

// Parses a --card value; nullopt with `error` set when it is not one the driver knows.
std::optional<CardSpec> parseCardSpec(const std::string& text, std::string& error);

// The socket folder the card library enumerates: $TUNEDECK_VLMC_DIR, else
// $XDG_RUNTIME_DIR/tunedeck/vlmc, else /tmp/tunedeck-<uid>/vlmc.
std::string defaultSocketDir();

// The request body of one I/O control: output length, then the input record.
std::vector<uint8_t> encodeRequest(uint32_t outputLength, const uint8_t* input, size_t inputLength);

// Whether a UIO device delivers interrupts: a device without an interrupt line refuses the
// read (EIO), and the card is then polled every millisecond. A device that cannot be opened
// counts as having none.
bool uioHasInterrupt(const std::string& device);

// A card run inside the driver process, on a shared window of its own. Only a test
// backend makes such cards: the driver program itself runs none, so it never carries the
// simulator.
class LocalCard {
public:
    virtual ~LocalCard() = default;
    // The name of the card's shared window.
    virtual const std::string& segment() const = 0;
    // Lets the card settle after the first open has reset its mailbox.
    virtual void settle() = 0;
};
using LocalCardFactory =
    std::function<std::unique_ptr<LocalCard>(const std::string& name, std::string& error)>;

struct Options {
    std::vector<CardSpec> cards;
    std::string socketDir;  // empty: defaultSocketDir()
    std::string configFile; // the registry store (Parameters, cards); empty: its default file
    // Log lines of the driver (refused clients, cards that cannot be added); default:
    // standard error.
    std::function<void(const std::string&)> log;
    // Called with a socket path each time a card's socket opens.
    std::function<void(const std::string&)> onSocket;
    // Makes the cards given as "simlocal:NAME" (a test backend); empty: none can be made.
    LocalCardFactory localCards;
};

class Driver {
public:
    explicit Driver(Options options);
    ~Driver(); // stop()
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Loads the driver, opens the control socket and adds the cards. Cards that cannot be
    // added are logged and left out (a reload tries them again). False, with `error`, only
    // when the driver itself cannot run.
    bool start(std::string* error = nullptr);
    // Reads the configuration again: cards added to it (or whose simulated card has come up)
    // are added, cards gone from it removed, changed ones removed and added again.
    void reload();
    // Orderly stop: every card removed (pending requests cancelled, handles closed, sockets
    // removed), the driver unloaded. Safe to call twice.
    void stop();

    // The cards present (started or not), by name.
    std::vector<std::string> cards() const;
    // Card sockets open now, by device number order.
    std::vector<std::string> sockets() const;
    size_t cardCount() const { return sockets().size(); }
    std::string socketPath(size_t index) const { return sockets().at(index); }
    // Open handles on the card socket of a device number.
    size_t openHandles(uint32_t deviceNumber) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tunedeck::vlmc::driver
