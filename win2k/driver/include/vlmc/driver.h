// The card driver as a user-space process: it owns the cards and offers each one as a
// device on its own local RPC socket (card<N>.sock). One connection is one open handle of
// the card; a request's method is the I/O control code, its body the output buffer length
// (u32, little endian) followed by the packed _VLMC_* input record, and a host file travels
// with it as a descriptor. The reply's status is the NTSTATUS, its payload the output bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::vlmc::driver {

// One card the driver serves.
struct CardSpec {
    enum class Kind {
        SimLocal, // a simulated card inside the driver process ("simlocal:NAME")
    } kind = Kind::SimLocal;
    std::string name;
};

// Parses a --card value; nullopt with `error` set when it is not one the driver knows.
std::optional<CardSpec> parseCardSpec(const std::string& text, std::string& error);

// The socket folder the card library enumerates: $TUNEDECK_VLMC_DIR, else
// $XDG_RUNTIME_DIR/tunedeck/vlmc, else /tmp/tunedeck-<uid>/vlmc.
std::string defaultSocketDir();

// The request body of one I/O control: output length, then the input record.
std::vector<uint8_t> encodeRequest(uint32_t outputLength, const uint8_t* input, size_t inputLength);

struct Options {
    std::vector<CardSpec> cards;
    std::string socketDir; // empty: defaultSocketDir()
    // Log lines of the driver (refused clients, failed starts); default: standard error.
    std::function<void(const std::string&)> log;
};

class Driver {
public:
    explicit Driver(Options options);
    ~Driver(); // stop()
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Starts every card and opens its socket. On failure everything started is stopped
    // again and `error` says why.
    bool start(std::string* error = nullptr);
    // Orderly stop: sockets closed and removed, pending requests cancelled, handles closed,
    // cards stopped. Safe to call twice.
    void stop();

    size_t cardCount() const;
    std::string socketPath(size_t card) const;
    // Open handles of a card (connections admitted and not yet closed).
    size_t openHandles(size_t card) const;

    struct Card;

private:
    Options options_;
    std::vector<std::unique_ptr<Card>> cards_;
    bool started_ = false;
};

} // namespace tunedeck::vlmc::driver
