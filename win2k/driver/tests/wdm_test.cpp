// The driver on the kernel layer, in this process: loaded into the device manager, cards
// added and removed, handles opened through the I/O manager's file handles, the simulated
// card on a shared window (the driver reaches it only through the mapped window and the
// doorbell interrupt) or a plain file standing in for a card's memory range.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "helpers.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "vlmc/vlmcdd.h"
#include "vlmc/wdm.h"

namespace {

using namespace tunedeck;
using namespace tunedeck::vlmc;
using namespace std::chrono_literals;
using vlmc_test::eventually;
namespace fs = std::filesystem;

// Runs the driver's entry point inside a device manager in the test process and exercises it with
// plug-and-play calls and file handles. The fixture holds the parameter store, the manager, the
// simulated cards with their windows, and records of the event log and of interface changes. A
// test first writes any parameters it needs, then calls load(), adds cards and opens handles.
// Requests go down through a handle, while a simulated card answers from the other side of its
// shared window. Teardown removes the manager before the cards, so the driver does not outlive the
// windows it has mapped.
constexpr const char* kParameters =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\vlmc\\Parameters";

// A simulated card and the shared segment it lives on. Members are destroyed in reverse order, so
// sim goes before the window it was built on; segment is kept because the driver is told to find
// the window by that name.
struct SimOnWindow {
    std::string segment;
    std::shared_ptr<kernel::SharedCard> window;
    std::unique_ptr<sim::card::SimCard> sim;
};

struct Wdm : ::testing::Test {
    void SetUp() override {
        dir = vlmc_test::tempDir("vlmc-wdm");
        store = std::make_shared<registry::Registry>(dir / "registry.ini");
        kernel::setTraceSink([](const std::string&) {});
        // The callback captures the fixture and appends under the lock that interfaceChanges()
        // also takes, so TearDown has to clear it before the fixture's members go.
        kernel::setInterfaceWatcher([this](const kernel::InterfaceChange& c) {
            std::lock_guard<std::mutex> g(m);
            changes.push_back(c);
        });
    }
    void TearDown() override {
        // The manager goes first, while the windows, the watcher and the store are still there for
        // whatever the driver does on its way out. Resetting the hooks earlier would pull them
        // from under a loaded driver.
        mgr.reset();
        sims.clear();
        kernel::setInterfaceWatcher(nullptr);
        wdm::setParameterStore(nullptr);
        kernel::setTraceSink(nullptr);
        fs::remove_all(dir);
    }
    // Kept apart from SetUp so that a test can write to the store first: the driver's info already
    // holds the pool size from the store right after this call. The store is handed over before
    // DriverEntry runs for the same reason.
    void load() {
        wdm::setParameterStore(store);
        mgr = std::make_unique<kernel::DeviceManager>();
        ASSERT_EQ(mgr->loadDriver("vlmc", wdm::DriverEntry), kernel::STATUS_SUCCESS);
    }
    // Builds the window and the card on it without telling the driver, so a test can still alter
    // the description before addCard. The process id in the segment name keeps test processes that
    // run side by side off each other's windows.
    sim::card::SimCard& simCard(const std::string& name, sim::card::Config cfg = {}) {
        SimOnWindow& s = sims[name];
        s.segment = "wdmt" + std::to_string(::getpid()) + "-" + name;
        uint32_t status = 0;
        s.window = sim::card::createSharedWindow(s.segment, cfg.dpramSize, &status);
        EXPECT_TRUE(s.window) << status;
        // A period of zero counts as not set and becomes 100 ms, so that the watchdog sees a
        // moving heartbeat. With stillHeartbeat set the zero stays.
        if (cfg.heartbeatPeriod == 0ms && !stillHeartbeat) cfg.heartbeatPeriod = 100ms;
        s.sim = std::make_unique<sim::card::SimCard>(s.window, cfg);
        return *s.sim;
    }
    // Needs simCard() to have run for this name, since at() throws otherwise. The ranges lie
    // 0x100000 apart so that cards do not overlap: index 0 starts at 0x10000000, index 2 at
    // 0x10200000.
    kernel::CardDescription simDescription(const std::string& name, uint32_t index) {
        kernel::CardDescription d;
        d.name = name;
        d.busType = BUS_ISA;
        d.irq = 5;
        d.memoryBase = 0x10000000ull + 0x100000ull * index;
        d.memoryLength = sims.at(name).window->windowSize();
        d.hardware.window = "shm:" + sims.at(name).segment;
        d.hardware.interrupt = "doorbell";
        return d;
    }
    // The card comes first: the description takes its length and segment name from the window, and
    // the driver needs the window to exist when it starts the card.
    kernel::NTSTATUS addSim(const std::string& name, uint32_t index, sim::card::Config cfg = {}) {
        simCard(name, cfg);
        return mgr->addCard(simDescription(name, index));
    }
    // Returns null both when the card has no device, leaving *status untouched, and when the open
    // is refused, with the reason in *status. After a successful open a simulated card gets up to
    // 500 ms to fall idle, so that a first command does not run into its start-up work; cards
    // without an entry in sims skip this wait.
    std::shared_ptr<kernel::FileHandle> open(const std::string& card,
                                             kernel::NTSTATUS* status = nullptr) {
        kernel::NTSTATUS st = 0;
        kernel::DeviceObject* top = mgr->topDevice(card);
        if (!top) return nullptr;
        auto h = kernel::FileHandle::open(*top, &st);
        if (status) *status = st;
        if (h && sims.count(card)) sims.at(card).sim->waitIdle(500ms);
        return h;
    }
    // The output is parsed whatever the request returned, so a test that expects a refusal has to
    // pass status and look at that rather than at the reply.
    static vlmc_test::Reply command(kernel::FileHandle& h, const std::string& text,
                                    kernel::NTSTATUS* status = nullptr) {
        std::vector<uint8_t> out;
        const auto rec = vlmc_test::commandRecord(text);
        const kernel::NTSTATUS st = h.deviceIoControl(IOCTL_VLMC_EXECUTE_COMMAND, rec, 200, &out);
        if (status) *status = st;
        return vlmc_test::parseReply(out);
    }
    // A failed request or an answer of another size gives a zeroed record instead of a test
    // failure here; the caller's comparison with non-zero values is what catches it.
    static _VLMC_ADAPTER adapterConfig(kernel::FileHandle& h) {
        std::vector<uint8_t> out;
        _VLMC_ADAPTER a{};
        if (h.deviceIoControl(IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, sizeof a, &out) == 0 &&
            out.size() == sizeof a)
            std::memcpy(&a, out.data(), sizeof a);
        return a;
    }
    std::vector<uint32_t> loggedIds() const {
        std::vector<uint32_t> ids;
        for (const auto& e : eventLog.events())
            ids.push_back(e.entry.ErrorCode);
        return ids;
    }
    // Both values have to match within one entry; the same code logged with another unique value
    // does not count.
    bool logged(uint32_t id, uint32_t unique) const {
        for (const auto& e : eventLog.events())
            if (e.entry.ErrorCode == id && e.entry.UniqueErrorValue == unique) return true;
        return false;
    }
    // Returns a copy, so a test can index the list while the watcher may still be appending to it.
    std::vector<kernel::InterfaceChange> interfaceChanges() {
        std::lock_guard<std::mutex> g(m);
        return changes;
    }

    // Starts capturing when the fixture is built, before load(), so the driver's load message is
    // already among its lines.
    kernel::EventLogCapture eventLog;
    fs::path dir;
    std::shared_ptr<registry::Registry> store;
    std::unique_ptr<kernel::DeviceManager> mgr;
    std::map<std::string, SimOnWindow> sims;
    bool stillHeartbeat = false;
    std::mutex m;
    std::vector<kernel::InterfaceChange> changes;
};

TEST_F(Wdm, TheLoadIsLoggedAndWithoutParametersEveryValueTakesItsDefault) {
    load();
    auto* info = mgr->driver()->extension<wdm::_DRIVER_INFO>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ParametersKey,
              "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\vlmc\\Parameters");
    EXPECT_EQ(info->EventMessagePoolSize, 1000u);
    EXPECT_EQ(info->AdapterCount, 0u);
    // Exactly one line: an empty store is normal and adds no warning about missing parameters.
    ASSERT_EQ(eventLog.lines().size(), 1u);
    EXPECT_EQ(eventLog.lines()[0], "vlmc[0x40070000]: VLMC device driver loaded.");
}

TEST_F(Wdm, ACardStartsWithItsInterfaceAndServesHandles) {
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    const auto ch = interfaceChanges();
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_TRUE(ch[0].enabled);
    EXPECT_EQ(ch[0].classGuid, wdm::GUID_VLMC_INTERFACE);
    const auto view = wdm::deviceForInterface(ch[0].symbolicLink);
    ASSERT_NE(view.device, nullptr);
    EXPECT_EQ(view.deviceNumber, 0u);
    EXPECT_EQ(view.state, WORKING);
    EXPECT_EQ(kernel::findDevice("\\Device\\Vlmc0"), view.device);
    EXPECT_TRUE(logged(wdm::VLMC_ADAPTER_FOUND, 20));

    auto h = open("A");
    ASSERT_TRUE(h);
    // Starts at 1 so that the 0 expected below can only come from the request itself.
    kernel::NTSTATUS st = 1;
    const auto r = command(*h, "?VER", &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(r.errorCode, 0u);
    EXPECT_EQ(r.type, 'D');
    EXPECT_EQ(r.text, "VLMC SIM 3.20");

    const _VLMC_ADAPTER a = adapterConfig(*h);
    EXPECT_EQ(a.dwBusType, BUS_ISA);
    EXPECT_EQ(a.bActive, 1);
    EXPECT_EQ(a.dwDpramMemoryBase, 0x10000000u);
    EXPECT_EQ(a.dwDpramMemorySize, 2048u);
    EXPECT_EQ(a.dwIRQ, 5u);
    EXPECT_EQ(a.VlmcVersion, 3);
    EXPECT_EQ(a.VlmcProtocol, 2);

    // The card goes: its interface first, then the device and its number.
    h->close();
    ASSERT_EQ(mgr->removeCard("A"), kernel::STATUS_SUCCESS);
    const auto after = interfaceChanges();
    // The arrival stays at index 0, so the removal is the second entry.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(after[1].enabled);
    EXPECT_EQ(kernel::findDevice("\\Device\\Vlmc0"), nullptr);
    EXPECT_EQ(mgr->driver()->extension<wdm::_DRIVER_INFO>()->AdapterCount, 0u);
}

TEST_F(Wdm, ACardWhoseCheckByteDoesNotMatchStillStartsAndSaysSo) {
    load();
    sim::card::Config cfg;
    // A wrong check byte changes which message is logged but does not stop the start. Version 9
    // and protocol 4 differ from the 3 and 2 of the default card, so reading them back shows that
    // they come from the window even then.
    cfg.checkByteMatches = false;
    cfg.version = 9;
    cfg.protocol = 4;
    ASSERT_EQ(addSim("A", 0, cfg), kernel::STATUS_SUCCESS);
    EXPECT_TRUE(logged(wdm::VLMC_ADAPTER_CHECK_MISMATCH, 20));
    EXPECT_FALSE(logged(wdm::VLMC_ADAPTER_FOUND, 20));
    auto h = open("A");
    ASSERT_TRUE(h);
    const _VLMC_ADAPTER a = adapterConfig(*h);
    EXPECT_EQ(a.VlmcVersion, 9);
    EXPECT_EQ(a.VlmcProtocol, 4);
}

// A new card's number is the count of cards present, not the lowest free one. Once A is removed,
// Vlmc0 is free but is not tried for C.
TEST_F(Wdm, DeviceNumbersCountUpAndANameStillTakenFailsTheCreation) {
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    ASSERT_EQ(addSim("B", 1), kernel::STATUS_SUCCESS);
    ASSERT_NE(kernel::findDevice("\\Device\\Vlmc0"), nullptr);
    ASSERT_NE(kernel::findDevice("\\Device\\Vlmc1"), nullptr);
    EXPECT_EQ(wdm::deviceForInterface(interfaceChanges()[1].symbolicLink).deviceNumber, 1u);

    ASSERT_EQ(mgr->removeCard("A"), kernel::STATUS_SUCCESS);
    // Card 0 is gone, so the count is 1 again, and \Device\Vlmc1 is still card B's.
    EXPECT_EQ(addSim("C", 2), kernel::STATUS_OBJECT_NAME_COLLISION);
    EXPECT_TRUE(logged(wdm::VLMC_CREATE_DEVICE_FAILED, 16));
    // B serves on.
    auto h = open("B");
    ASSERT_TRUE(h);
    EXPECT_EQ(command(*h, "?VER").text, "VLMC SIM 3.20");
}

TEST_F(Wdm, AParkedEventRequestEndsByAnEventByItsCancelOrByTheClose) {
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    auto h = open("A");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->deviceIoControl(IOCTL_VLMC_REGISTER, {}, 0), 0u);

    // Sends an event request while no event is queued, so it stays pending. The flag is held by a
    // shared pointer because the completion routine may run on another thread after this lambda
    // has returned.
    auto park = [&] {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto irp = h->deviceIoControlAsync(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT),
                                           [done](kernel::Irp&) { *done = true; });
        return std::make_pair(irp, done);
    };
    auto [byEvent, eventDone] = park();
    // Still pending after 50 ms: the request was really parked, so the completion further down
    // comes from the message and not from the call itself.
    EXPECT_FALSE(byEvent->waitCompleted(50ms));
    sims.at("A").sim->sendAsync('E', "Fault 7");
    ASSERT_TRUE(byEvent->waitCompleted(3s));
    EXPECT_TRUE(*eventDone);
    EXPECT_EQ(byEvent->IoStatus.Status, 0u);
    const auto out = byEvent->output();
    ASSERT_EQ(out.size(), sizeof(_VLMC_EVENT));
    _VLMC_EVENT e{};
    std::memcpy(&e, out.data(), sizeof e);
    EXPECT_EQ(e.wAdapter, 0u);
    EXPECT_EQ(e.chMessageType, 'E');
    EXPECT_STREQ(e.Buffer, "Fault 7");

    auto [byCancel, cancelDone] = park();
    EXPECT_FALSE(byCancel->waitCompleted(50ms));
    EXPECT_TRUE(kernel::IoCancelIrp(*byCancel));
    ASSERT_TRUE(byCancel->waitCompleted(1s));
    EXPECT_EQ(byCancel->IoStatus.Status, kernel::STATUS_CANCELLED);
    EXPECT_TRUE(byCancel->output().empty());

    // The handle serves on, and a request parked at its close ends cancelled.
    EXPECT_EQ(command(*h, "?VER").text, "VLMC SIM 3.20");
    auto [byClose, closeDone] = park();
    EXPECT_FALSE(byClose->waitCompleted(50ms));
    h->close();
    ASSERT_TRUE(byClose->waitCompleted(1s));
    EXPECT_EQ(byClose->IoStatus.Status, kernel::STATUS_CANCELLED);
}

TEST_F(Wdm, ParametersComeFromTheStore) {
    ASSERT_TRUE(store->setDword(kParameters, "MaxEventMessages", 3));
    ASSERT_TRUE(store->setDword(kParameters, "PromptTimeout", 300));
    load();
    EXPECT_EQ(mgr->driver()->extension<wdm::_DRIVER_INFO>()->EventMessagePoolSize, 3u);
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    auto h = open("A");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->deviceIoControl(IOCTL_VLMC_REGISTER, {}, 0), 0u);

    // A pool of three events per handle: the fourth message finds no room.
    auto& card = *sims.at("A").sim;
    for (int i = 0; i < 4; ++i)
        card.sendAsync('D', "m" + std::to_string(i));
    // All four messages have to reach the driver before the first request frees a place. Then m0
    // to m2 fill the pool and m3 is dropped; were m3 to arrive after a read, it would find room
    // and complete the fourth request.
    ASSERT_TRUE(card.waitIdle(2s));
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out;
        ASSERT_EQ(h->deviceIoControl(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), &out), 0u) << i;
    }
    auto fourth = h->deviceIoControlAsync(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), {});
    EXPECT_FALSE(fourth->waitCompleted(100ms));
    kernel::IoCancelIrp(*fourth);

    // A card that takes commands and never answers: the prompt time-out of the store.
    card.silent(true);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = command(*h, "?VER");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.errorCode, 258u);
    // The lower bound sits just under the 300 ms of the store, so an immediate failure cannot pass
    // for a time-out. The upper bound shows that the wait ended on the scale of that setting.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    card.silent(false);
    EXPECT_EQ(command(*h, "?VER").text, "VLMC SIM 3.20");
}

TEST_F(Wdm, AStopRefusesRequestsAndAfterTheRestartOnlyAFreshOpenTakesInterruptsAgain) {
    ASSERT_TRUE(store->setDword(kParameters, "CmdAckNakTimeout", 200));
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    auto h = open("A");
    ASSERT_TRUE(h);
    EXPECT_EQ(command(*h, "?VER").errorCode, 0u);

    ASSERT_EQ(mgr->stopCard("A"), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*mgr->topDevice("A")), STOPPED);
    kernel::NTSTATUS st = 0;
    // The stop refuses the request by the device's state but leaves the handle open, and the same
    // handle is used again after the restart.
    command(*h, "?VER", &st);
    EXPECT_EQ(st, STATUS_INVALID_DEVICE_STATE);
    kernel::NTSTATUS openStatus = 0;
    EXPECT_FALSE(open("A", &openStatus));
    EXPECT_EQ(openStatus, STATUS_INVALID_DEVICE_STATE);

    ASSERT_EQ(mgr->restartCard("A"), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*mgr->topDevice("A")), WORKING);
    // The handle that stayed open: the card's answer is not taken.
    EXPECT_EQ(command(*h, "?VER").errorCode, 258u);
    // Closed before the next open, so that the device has no handle left and the fresh one is a
    // first open again.
    h->close();
    auto fresh = open("A");
    ASSERT_TRUE(fresh);
    // What the card still had to say to the ignored command drains first (as messages for
    // no waiter, or a dialogue the card breaks off); then the card answers again.
    ASSERT_TRUE(sims.at("A").sim->waitIdle(3s));
    bool served = false;
    // Remains of the ignored command can still spoil a try, so one good reply out of three is
    // enough and ends the loop.
    for (int i = 0; i < 3 && !served; ++i)
        served = command(*fresh, "?VER").text == "VLMC SIM 3.20";
    EXPECT_TRUE(served);
}

TEST_F(Wdm, QueriesAndTheirCancelsMoveTheStateOnlyFromTheQueriedState) {
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    // This pointer holds for the whole test, since queries and their cancels do not remove the
    // device. The state goes from WORKING to PENDING_STOP and back, then to PENDING_REMOVE and
    // back.
    auto* top = mgr->topDevice("A");
    // A cancel-stop while WORKING completes at once.
    EXPECT_EQ(mgr->sendPnp("A", kernel::IRP_MN_CANCEL_STOP_DEVICE), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*top), WORKING);
    EXPECT_EQ(mgr->sendPnp("A", kernel::IRP_MN_QUERY_STOP_DEVICE), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*top), PENDING_STOP);
    kernel::NTSTATUS st = 0;
    // A stop that has merely been asked about already refuses new handles, with the same status as
    // a completed one.
    EXPECT_FALSE(open("A", &st));
    EXPECT_EQ(st, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(mgr->sendPnp("A", kernel::IRP_MN_CANCEL_STOP_DEVICE), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*top), WORKING);
    EXPECT_EQ(mgr->sendPnp("A", kernel::IRP_MN_QUERY_REMOVE_DEVICE), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*top), PENDING_REMOVE);
    EXPECT_EQ(mgr->sendPnp("A", kernel::IRP_MN_CANCEL_REMOVE_DEVICE), kernel::STATUS_SUCCESS);
    EXPECT_EQ(wdm::deviceState(*top), WORKING);
    // An open and a command show that the device really works again after both round trips, which
    // the state value alone would not.
    auto h = open("A");
    ASSERT_TRUE(h);
    EXPECT_EQ(command(*h, "?VER").text, "VLMC SIM 3.20");
}

TEST_F(Wdm, AfterASurpriseRemovalAHandleFailsItsRequestsAndClosesCleanly) {
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    auto h = open("A");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->deviceIoControl(IOCTL_VLMC_REGISTER, {}, 0), 0u);
    auto parked = h->deviceIoControlAsync(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), {});
    EXPECT_FALSE(parked->waitCompleted(50ms));
    // The second argument makes this a surprise removal: it comes while the handle is open and has
    // a request parked, where an orderly removal in these tests follows the close.
    ASSERT_EQ(mgr->removeCard("A", true), kernel::STATUS_SUCCESS);
    const auto ch = interfaceChanges();
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_FALSE(ch[1].enabled);
    kernel::NTSTATUS st = 0;
    command(*h, "?VER", &st);
    EXPECT_EQ(st, STATUS_INVALID_DEVICE_STATE);
    // The close releases the handle's record (its parked request ends) though the card is gone.
    EXPECT_EQ(h->close(), STATUS_INVALID_DEVICE_STATE);
    ASSERT_TRUE(parked->waitCompleted(1s));
    EXPECT_EQ(parked->IoStatus.Status, kernel::STATUS_CANCELLED);
}

TEST_F(Wdm, TheWatchdogReportsAStoppedHeartbeatOnce) {
    // Has to be set before addSim(), which reads it while building the card.
    stillHeartbeat = true; // the heartbeat word never moves
    load();
    ASSERT_EQ(addSim("A", 0), kernel::STATUS_SUCCESS);
    auto h = open("A");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->deviceIoControl(IOCTL_VLMC_REGISTER, {}, 0), 0u);
    auto first = h->deviceIoControlAsync(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), {});
    ASSERT_TRUE(first->waitCompleted(4s));
    ASSERT_EQ(first->IoStatus.Status, 0u);
    _VLMC_EVENT e{};
    std::memcpy(&e, first->output().data(), sizeof e);
    EXPECT_EQ(e.chMessageType, 'W');
    EXPECT_EQ(adapterConfig(*h).bActive, 0);
    auto second = h->deviceIoControlAsync(IOCTL_VLMC_GET_EVENT, {}, sizeof(_VLMC_EVENT), {});
    // A second report would complete this request, so its staying parked for 1.2 s is what shows
    // that the stop is reported once.
    EXPECT_FALSE(second->waitCompleted(1200ms));
    kernel::IoCancelIrp(*second);
}

TEST_F(Wdm, StartsThatCannotGetTheirResourcesFailAndAreLogged) {
    load();
    simCard("A");
    auto noIrq = simDescription("A", 0);
    noIrq.irq = 0; // level 0: no interrupt for the card
    EXPECT_EQ(mgr->addCard(noIrq), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(logged(wdm::VLMC_NO_RESOURCES, 19));
    // The failed start leaves the card known to the manager, so it can still be removed.
    EXPECT_EQ(mgr->removeCard("A"), kernel::STATUS_SUCCESS);

    kernel::CardDescription missing;
    missing.name = "M";
    missing.busType = BUS_ISA;
    missing.irq = 5;
    missing.memoryBase = 0x30000000;
    missing.memoryLength = 2048;
    missing.hardware.window = "file:" + (dir / "no-such-file").string();
    missing.hardware.interrupt = "poll";
    // The exact status is left open; the logged code is what tells that the mapping failed and not
    // the interrupt.
    EXPECT_NE(mgr->addCard(missing), kernel::STATUS_SUCCESS);
    EXPECT_TRUE(logged(wdm::VLMC_MAP_FAILED, 24));
    // Neither start got as far as announcing an interface, so there is no arrival and no removal
    // to see.
    EXPECT_TRUE(interfaceChanges().empty());
}

TEST_F(Wdm, APciCardOnAFileStandingInForItsRangeIsPolled) {
    // The card's memory range as a file: its DPRAM window 0xDA000 bytes in, with the PCI
    // interrupt status and enable bytes; no interrupt line, so the card is polled.
    const fs::path range = dir / "range";
    {
        const int fd = ::open(range.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The file grows with zeros up to the end of the DPRAM window, the same length that the
        // description gives below. A shorter file would not back the whole mapped range.
        ASSERT_EQ(::ftruncate(fd, 0xDA000 + 0x1000), 0);
        // The first two bytes come back below as VlmcVersion 7 and VlmcProtocol 1.
        const uint8_t head[3] = {7, 1, 0};
        ASSERT_EQ(::pwrite(fd, head, 3, 0xDA000), 3);
        ::close(fd);
    }
    // Reads the byte at 0xE00 in the DPRAM window, which is 0xDAE00 in the file. Opening the file
    // anew on each call keeps stale stream data from hiding the driver's latest write. A failed
    // read gives -1, which matches neither expected value.
    auto enableByte = [&] {
        std::ifstream in(range, std::ios::binary);
        in.seekg(0xDA000 + 0xE00);
        return in.get();
    };
    load();
    kernel::CardDescription d;
    d.name = "P";
    d.busType = BUS_PCI;
    d.busNumber = 2;
    d.slotNumber = 9;
    d.irq = 11;
    d.memoryBase = 0xE0000000;
    d.memoryLength = 0xDA000 + 0x1000;
    d.hardware.window = "file:" + range.string();
    d.hardware.interrupt = "poll";
    ASSERT_EQ(mgr->addCard(d), kernel::STATUS_SUCCESS);
    EXPECT_EQ(enableByte(), 1); // the card's interrupt enabled at the start
    auto h = open("P");
    ASSERT_TRUE(h);
    // Nothing answers commands on a plain file, so the test keeps to the adapter record.
    const _VLMC_ADAPTER a = adapterConfig(*h);
    EXPECT_EQ(a.dwBusType, BUS_PCI);
    // The reported base is that of the DPRAM window and not of the whole range: 0xE0000000 plus
    // 0xDA000 gives 0xE00DA000. The IRQ is reported as described even though the card is polled.
    EXPECT_EQ(a.dwDpramMemoryBase, 0xE00DA000u);
    EXPECT_EQ(a.dwDpramMemorySize, 0x1000u);
    EXPECT_EQ(a.dwIRQ, 11u);
    EXPECT_EQ(a.VlmcVersion, 7);
    EXPECT_EQ(a.VlmcProtocol, 1);
    h->close();
    ASSERT_EQ(mgr->removeCard("P"), kernel::STATUS_SUCCESS);
    EXPECT_EQ(enableByte(), 0); // and disabled when it goes
}

} // namespace
