/*
 * Runs simulated cards and the driver's adapter core in the calling process and offers them to the
 * card library as devices. A Provider owns the cards and one clock they share, turns a path into a
 * Connection, and logs the codes sent through its connections. A Connection passes each request to
 * its card's adapter, or answers it itself when it stands for the control device. A request the
 * adapter leaves pending blocks its caller until the completion fills a Waiter. Connections hold
 * plain references to the provider and card, so the Provider must outlive them.
 */
#include "inproc.h"

#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc32::inproc {

using namespace tunedeck::vlmc;
using namespace std::chrono_literals;

Card::Card(const sim::card::Config& config, clock::Clock& clk)
    : sim(config), adapter(sim.window(), sim.interrupts(), AdapterConfig{}, clk) {
    // The adapter works on the simulator's window and interrupts, so the simulator is built first
    // and destroyed last. Waiting for idle lets the card finish what the start set off before
    // anyone opens it.
    adapter.VqcStartDevice();
    sim.waitIdle();
}

Card::~Card() { adapter.VqcStopDevice(); }

namespace {

// Requests of one connection that are waiting for their completion.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    std::optional<IoReply> reply;
    void complete(uint32_t status, std::vector<uint8_t> output) {
        {
            std::lock_guard<std::mutex> g(m);
            // The first completion wins; a later one for the same request is dropped.
            if (reply) return;
            reply = IoReply{status, std::move(output)};
        }
        cv.notify_all();
    }
};

} // namespace

// A card handle, or the NT 4 control device (card == nullptr).
class Connection final : public DeviceConnection {
public:
    Connection(Provider& provider, Card* card) : provider_(provider), card_(card) {
        if (card_) {
            NTSTATUS s = 0;
            instance_ = card_->adapter.VqcOpen(s);
            // The first open resets the card's mailbox; a card message sent meanwhile would
            // be dropped by the reset, as on a real card.
            card_->sim.waitIdle();
        }
    }
    ~Connection() override { close(); }

    IoReply ioctl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength, int hostFd,
                  uint64_t requestId) override {
        provider_.record(code, input.data(), input.size());
        {
            std::lock_guard<std::mutex> g(m_);
            // A cancel can overtake its request. After cancel(7), ioctl 7 ends here without
            // reaching the adapter, and erasing the id uses that cancel up.
            if (requestId != 0 && cancelled_.erase(requestId)) return {STATUS_CANCELLED, {}};
            if (closed_) return {STATUS_INVALID_HANDLE, {}};
        }
        if (!card_) return control(code, outputLength);
        if (code == IOCTL_VLMC_SET_ADAPTER_CONFIG) // only the NT 4 driver knows it; accepted
            return input.size() >= 30 ? IoReply{STATUS_SUCCESS, {}} : IoReply{STATUS_BUFFER_TOO_SMALL, {}};

        // Shared with the completion callback, so the condition variable still exists if this call
        // returns between the reply being stored and notify_all.
        auto waiter = std::make_shared<Waiter>();
        std::vector<uint8_t> in(input.begin(), input.end());
        IoResult result;
        std::thread worker([&] {
            result = card_->adapter.deviceControl(*instance_, code, in, outputLength, hostFd, requestId,
                                                  [waiter](NTSTATUS s, std::vector<uint8_t> out) {
                                                      waiter->complete(s, std::move(out));
                                                  });
        });
        // Joining at once makes it sound for the worker to use these locals by reference; only the
        // completion may run later.
        worker.join();
        if (result.status != STATUS_PENDING) return {result.status, std::move(result.output)};
        {
            // Inserting the id and looking for an early cancel happen under one lock, so a cancel
            // either finds the id in pending_ or is found here.
            std::lock_guard<std::mutex> g(m_);
            pending_.insert(requestId);
            // A cancel that came while the request was being issued.
            if (cancelled_.erase(requestId)) card_->adapter.VqcCancel(*instance_, requestId);
        }
        std::unique_lock<std::mutex> lk(waiter->m);
        // The predicate covers a completion that ran before this wait began.
        waiter->cv.wait(lk, [&] { return waiter->reply.has_value(); });
        IoReply r = std::move(*waiter->reply);
        // Released before m_ is taken: cancel() holds m_ while it calls the adapter, and a
        // completion run from there needs the waiter's mutex.
        lk.unlock();
        std::lock_guard<std::mutex> g(m_);
        pending_.erase(requestId);
        return r;
    }

    void cancel(uint64_t requestId) override {
        if (requestId == 0) return;
        std::lock_guard<std::mutex> g(m_);
        if (pending_.count(requestId) && card_) {
            card_->adapter.VqcCancel(*instance_, requestId);
        } else {
            cancelled_.insert(requestId);
        }
    }

    // The destructor calls this too, so closed_ lets only the first call reach the adapter. That
    // call is made without m_, which requests need in order to finish.
    void close() override {
        std::shared_ptr<OpenInstance> inst;
        {
            std::lock_guard<std::mutex> g(m_);
            if (closed_) return;
            closed_ = true;
            inst = instance_;
        }
        if (card_ && inst) card_->adapter.VqcClose(inst);
    }

private:
    IoReply control(uint32_t code, uint32_t outputLength) {
        if (code == IOCTL_VLMC_GET_ADAPTER_COUNT) {
            if (provider_.countFailure) return {provider_.countFailure, {}};
            if (outputLength < 8) return {STATUS_BUFFER_TOO_SMALL, {}};
            // The count fills the first four bytes and the other four stay zero.
            std::vector<uint8_t> out(8, 0);
            std::memcpy(out.data(), &provider_.reportedCount, 4);
            return {STATUS_SUCCESS, out};
        }
        if (code == IOCTL_VLMC_GET_VERSION) {
            if (outputLength < sizeof(_VLMC_VERSION)) return {STATUS_BUFFER_TOO_SMALL, {}};
            _VLMC_VERSION v{};
            v.MajorVersion = 4;
            v.MinorVersion = 0;
            v.MinorSubVersion = 2;
            v.BuildType = 'F';
            std::strncpy(v.BuildTimeStamp, "NT4 control", sizeof v.BuildTimeStamp);
            std::vector<uint8_t> out(sizeof v);
            std::memcpy(out.data(), &v, sizeof v);
            return {STATUS_SUCCESS, out};
        }
        return {STATUS_INVALID_DEVICE_REQUEST, {}};
    }

    Provider& provider_;
    Card* card_;
    std::shared_ptr<OpenInstance> instance_;
    std::mutex m_;
    bool closed_ = false;
    std::set<uint64_t> pending_;
    std::set<uint64_t> cancelled_;
};

// The clock is declared before the cards in the class, so it is built before them and outlives
// them.
Provider::Provider(int cards, bool nt4Names, sim::card::Config config)
    : reportedCount(static_cast<uint32_t>(cards)), clock_(true, 250ms), nt4_(nt4Names) {
    for (int i = 0; i < cards; ++i) cards_.push_back(std::make_unique<Card>(config, clock_));
}

Provider::~Provider() = default;

std::vector<std::string> Provider::enumerate(uint32_t& error) {
    error = 0;
    std::vector<std::string> out;
    if (nt4_) return out;
    for (size_t i = 0; i < cards_.size(); ++i) out.push_back("inproc/card" + std::to_string(i));
    return out;
}

std::unique_ptr<DeviceConnection> Provider::open(const std::string& path, uint32_t& error) {
    error = 0;
    const std::string nt4 = "\\\\.\\VLMC";
    if (nt4_ && path == nt4) return std::make_unique<Connection>(*this, nullptr);
    std::string prefix = nt4_ ? nt4 : "inproc/card";
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) {
        error = 2;
        return nullptr;
    }
    // With two cards, "inproc/card1" leaves "1" and opens the second card, while "inproc/card2"
    // fails with error 2.
    const size_t i = std::stoul(path.substr(prefix.size()));
    if (i >= cards_.size()) {
        error = 2;
        return nullptr;
    }
    if (cards_[i]->openFailure) {
        error = cards_[i]->openFailure;
        return nullptr;
    }
    return std::make_unique<Connection>(*this, cards_[i].get());
}

// Called before the cancel, close and size checks, so the log also holds requests that were then
// refused. The lock is needed because connections may send from several threads.
void Provider::record(uint32_t code, const uint8_t* input, size_t length) {
    std::lock_guard<std::mutex> g(m_);
    codes_.push_back(code);
    if (code == IOCTL_VLMC_SET_ADAPTER_CONFIG) configs_.emplace_back(input, input + length);
}

std::vector<std::vector<uint8_t>> Provider::adapterConfigRequests() {
    std::lock_guard<std::mutex> g(m_);
    return configs_;
}

std::vector<uint32_t> Provider::codes() {
    std::lock_guard<std::mutex> g(m_);
    return codes_;
}

void Provider::clearCodes() {
    std::lock_guard<std::mutex> g(m_);
    codes_.clear();
}

} // namespace tunedeck::vlmc32::inproc
