// Card devices in the calling process, for tests: each card is a simulated card with the
// driver's protocol core in front of it, behind the card library's DeviceConnection. Every
// I/O control runs on a worker thread like a request in the driver process; a parked
// GET_EVENT completes through the core's completion or a cancel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/card.h"
#include "vlmc/adapter.h"
#include "vlmc32/device.h"

namespace tunedeck::vlmc32::inproc {

struct Card {
    Card(const sim::card::Config& config, clock::Clock& clk);
    ~Card();
    sim::card::SimCard sim;
    vlmc::Adapter adapter;
    uint32_t openFailure = 0; // a system error the next opens fail with
};

class Provider final : public DeviceProvider {
public:
    // `cards` simulated cards. With nt4Names the devices are the fixed names of the NT 4
    // driver ("\\.\VLMC" control device, "\\.\VLMC0".."\\.\VLMC<n-1>") instead of the
    // enumerated interface paths "inproc/card<i>".
    explicit Provider(int cards, bool nt4Names = false, sim::card::Config config = {});
    ~Provider() override;

    Card& card(int index) { return *cards_.at(static_cast<size_t>(index)); }
    int cardCount() const { return static_cast<int>(cards_.size()); }
    clock::VirtualClock& clock() { return clock_; }

    // The NT 4 control device's answer to the count request (default: the number of cards);
    // a non-zero countFailure fails the request with that status.
    uint32_t reportedCount;
    uint32_t countFailure = 0;
    // What SET_ADAPTER_CONFIG was sent, per request: the 30-byte record.
    std::vector<std::vector<uint8_t>> adapterConfigRequests();
    // Every I/O control code sent, in order (all devices).
    std::vector<uint32_t> codes();
    void clearCodes();

    std::vector<std::string> enumerate(uint32_t& error) override;
    std::unique_ptr<DeviceConnection> open(const std::string& path, uint32_t& error) override;

private:
    friend class Connection;
    void record(uint32_t code, const uint8_t* input, size_t length);

    clock::VirtualClock clock_;
    bool nt4_;
    std::vector<std::unique_ptr<Card>> cards_;
    std::mutex m_;
    std::vector<std::vector<uint8_t>> configs_;
    std::vector<uint32_t> codes_;
};

} // namespace tunedeck::vlmc32::inproc
