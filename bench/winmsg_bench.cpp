// Cross-thread message delivery: how long a posted message takes to reach the window
// procedure on its owner thread, and how many posts per second one receiver keeps up with.
#include "platform/winmsg.h"

#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace tunedeck::winmsg;

namespace {

constexpr UINT WM_BENCH = WM_USER + 1;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Sink {
    std::vector<int64_t> latencies;
    std::atomic<uint64_t> delivered{0};
};

LRESULT sinkProc(HWND h, UINT msg, WPARAM, LPARAM l) {
    if (msg == WM_BENCH) {
        auto* s = reinterpret_cast<Sink*>(GetWindowUserData(h));
        if (l != 0) s->latencies.push_back(nowNs() - l);
        s->delivered.fetch_add(1, std::memory_order_release);
        return 1;
    }
    return 0;
}

void ensureClass() {
    static bool once = RegisterClass("BenchSink", sinkProc);
    (void)once;
}

// A receiver thread owning one window. `usePoll` pumps the way an event loop would: wait
// for the queue's eventfd, then run the pending messages.
class Receiver {
public:
    Receiver(Sink& sink, bool usePoll) {
        ensureClass();
        std::promise<HWND> made;
        auto f = made.get_future();
        t_ = std::thread([&, usePoll] {
            HWND h = CreateWindow("BenchSink", "sink", reinterpret_cast<LPARAM>(&sink));
            made.set_value(h);
            if (usePoll) {
                pollfd p{queueFd(), POLLIN, 0};
                for (;;) {
                    ::poll(&p, 1, -1);
                    ProcessPendingMessages();
                    MSG m;
                    if (PeekMessage(m, false) && m.message == WM_QUIT) break;
                }
            } else {
                MSG m;
                while (GetMessage(m)) DispatchMessage(m);
            }
            DestroyWindow(h);
        });
        hwnd_ = f.get();
    }
    ~Receiver() {
        PostThreadMessage(GetWindowThreadId(hwnd_), WM_QUIT, 0, 0);
        t_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread t_;
    HWND hwnd_ = 0;
};

void reportLatency(benchmark::State& state, std::vector<int64_t>& v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters["median_us"] = static_cast<double>(v[v.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(v[v.size() * 99 / 100]) / 1000.0;
}

// One message in flight at a time: post, wait until the receiver has handled it.
void postLatency(benchmark::State& state, bool usePoll) {
    Sink sink;
    sink.latencies.reserve(1 << 20);
    Receiver rx(sink, usePoll);
    uint64_t sent = 0;
    for (auto _ : state) {
        PostMessage(rx.hwnd(), WM_BENCH, 0, nowNs());
        ++sent;
        while (sink.delivered.load(std::memory_order_acquire) < sent) {
        }
    }
    reportLatency(state, sink.latencies);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void BM_PostLatency_GetMessage(benchmark::State& state) { postLatency(state, false); }
void BM_PostLatency_EventFdPump(benchmark::State& state) { postLatency(state, true); }

// Back-to-back posts from one or more threads to one receiver; a full queue is retried.
void BM_PostThroughput(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    Sink sink;
    Receiver rx(sink, false);
    uint64_t total = 0;
    for (auto _ : state) {
        constexpr int kBatch = 20000;
        uint64_t before = sink.delivered.load();
        std::vector<std::thread> ts;
        for (int s = 0; s < senders; ++s)
            ts.emplace_back([&] {
                for (int i = 0; i < kBatch; ++i)
                    while (!PostMessage(rx.hwnd(), WM_BENCH, 0, 0)) std::this_thread::yield();
            });
        for (auto& t : ts) t.join();
        uint64_t want = before + static_cast<uint64_t>(kBatch) * senders;
        while (sink.delivered.load(std::memory_order_acquire) < want) std::this_thread::yield();
        total += static_cast<uint64_t>(kBatch) * senders;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

// A cross-thread SendMessage round trip.
void BM_SendRoundTrip(benchmark::State& state) {
    Sink sink;
    Receiver rx(sink, false);
    for (auto _ : state) benchmark::DoNotOptimize(SendMessage(rx.hwnd(), WM_BENCH, 0, 0));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PostLatency_GetMessage)->UseRealTime();
BENCHMARK(BM_PostLatency_EventFdPump)->UseRealTime();
BENCHMARK(BM_PostThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

BENCHMARK_MAIN();
