// The I/O timer (a timerfd thread that exists only while the timer runs) and deferred
// routines.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <map>

#include "platform/kernel.h"

namespace tunedeck::kernel {

IoTimer::IoTimer(std::function<void()> routine, std::chrono::nanoseconds period)
    : routine_(std::move(routine)), period_(period) {}

IoTimer::~IoTimer() {
    stop();
    std::lock_guard<std::mutex> g(m_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return; // its descriptors stay open: the detached thread may still poll them
        }
        thread_.join();
    }
    closeFds(staleFds_);
}

void IoTimer::closeFds(std::pair<int, int>& fds) {
    if (fds.first >= 0)
        ::close(fds.first);
    if (fds.second >= 0)
        ::close(fds.second);
    fds = {-1, -1};
}

NTSTATUS IoTimer::start() {
    std::lock_guard<std::mutex> g(m_);
    if (running_.load())
        return STATUS_SUCCESS;
    if (thread_.joinable())
        thread_.join(); // a thread that stopped itself from its routine
    closeFds(staleFds_);
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    int sfd = eventfd(0, EFD_CLOEXEC);
    std::pair<int, int> fds{tfd, sfd};
    if (tfd < 0 || sfd < 0) {
        closeFds(fds);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    itimerspec spec{};
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(period_);
    spec.it_interval.tv_sec = s.count();
    spec.it_interval.tv_nsec = (period_ - s).count();
    spec.it_value = spec.it_interval;
    if (timerfd_settime(tfd, 0, &spec, nullptr) != 0) {
        closeFds(fds);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    fds_ = fds;
    running_.store(true);
    thread_ = std::thread([this, tfd, sfd] { run(tfd, sfd); });
    return STATUS_SUCCESS;
}

void IoTimer::run(int tfd, int stopFd) {
    // The descriptors belong to whoever joins this thread; it only polls and reads them.
    pollfd fds[2] = {{tfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            break;
        uint64_t expirations = 0;
        if (::read(tfd, &expirations, sizeof expirations) != sizeof expirations)
            continue;
        // Missed periods are not made up: one call per wake, as a late timer tick would be.
        ++ticks_;
        routine_();
    }
}

void IoTimer::stop() {
    std::thread ending;
    std::pair<int, int> fds;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!running_.exchange(false))
            return;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fds_.second, &one, sizeof one);
        fds = fds_;
        fds_ = {-1, -1};
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Stopped from its own routine: the thread ends after it; whoever joins it next
            // (start or the destructor) closes its descriptors.
            staleFds_ = fds;
            return;
        }
        ending = std::move(thread_);
    }
    ending.join(); // outside the lock: the routine may itself be calling stop()
    closeFds(fds);
}

// ---------------------------------------------------------------------------------------
// Per-device timers and deferred routines

namespace {
struct DeviceSide {
    std::mutex m;
    std::map<DeviceObject*, std::shared_ptr<IoTimer>> timers;
    std::map<DeviceObject*, std::shared_ptr<KDpc>> dpcs;
};
DeviceSide& side() {
    static DeviceSide s;
    return s;
}
std::shared_ptr<IoTimer> timerOf(DeviceObject& d) {
    std::lock_guard<std::mutex> g(side().m);
    auto it = side().timers.find(&d);
    return it == side().timers.end() ? nullptr : it->second;
}

// The deferred-routine queue of the interrupt thread we are on, if any.
thread_local std::deque<KDpc*>* tlsDpcQueue = nullptr;
} // namespace

NTSTATUS IoInitializeTimer(DeviceObject& device, std::function<void()> routine) {
    auto t = std::make_shared<IoTimer>(std::move(routine));
    std::lock_guard<std::mutex> g(side().m);
    side().timers[&device] = std::move(t);
    return STATUS_SUCCESS;
}

void IoStartTimer(DeviceObject& device) {
    if (auto t = timerOf(device)) {
        if (t->start() != STATUS_SUCCESS)
            trace("the I/O timer could not be started");
    }
}

void IoStopTimer(DeviceObject& device) {
    if (auto t = timerOf(device))
        t->stop();
}

IoTimer* deviceTimer(DeviceObject& device) { return timerOf(device).get(); }

void IoDeleteTimer(DeviceObject& device) {
    std::shared_ptr<IoTimer> t;
    std::shared_ptr<KDpc> d;
    {
        std::lock_guard<std::mutex> g(side().m);
        if (auto it = side().timers.find(&device); it != side().timers.end()) {
            t = std::move(it->second);
            side().timers.erase(it);
        }
        if (auto it = side().dpcs.find(&device); it != side().dpcs.end()) {
            d = std::move(it->second);
            side().dpcs.erase(it);
        }
    }
    if (t)
        t->stop();
}

bool KDpc::insertQueue() {
    if (queued_.exchange(true))
        return false;
    if (tlsDpcQueue)
        tlsDpcQueue->push_back(this);
    else
        runIfQueued();
    return true;
}

bool KDpc::runIfQueued() {
    if (!queued_.exchange(false))
        return false;
    if (routine_)
        routine_();
    return true;
}

bool queueDpc(KDpc& dpc) { return dpc.insertQueue(); }

void IoInitializeDpcRequest(DeviceObject& device, std::function<void()> routine) {
    auto d = std::make_shared<KDpc>(std::move(routine));
    std::lock_guard<std::mutex> g(side().m);
    side().dpcs[&device] = std::move(d);
}

bool IoRequestDpc(DeviceObject& device) {
    std::shared_ptr<KDpc> d;
    {
        std::lock_guard<std::mutex> g(side().m);
        auto it = side().dpcs.find(&device);
        if (it == side().dpcs.end())
            return false;
        d = it->second;
    }
    return d->insertQueue();
}

// Used by the interrupt thread (hardware.cpp).
void setThreadDpcQueue(std::deque<KDpc*>* q) { tlsDpcQueue = q; }

} // namespace tunedeck::kernel
