/*
 * Runs a small test driver under DeviceManager and checks the requests it receives as cards are
 * added, stopped, restarted, removed and reconciled with a registry store. The manager calls
 * testEntry, which installs the handlers; testAddDevice then stacks a device on the bus's physical
 * device, and PnP and power requests pass through it to the lower device. The handlers reach the
 * running test through gDriver, which PnpRig sets, and record what they see in a list that the
 * tests drain between steps. Another test covers how driver parameters are read from the store.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives a test a directory of its own and deletes it with its contents at scope end. mkdtemp
// writes the chosen name into its argument, so the template must be a writable array and not a
// string literal.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kernel-pnp-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

constexpr const char* kParams = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\vlmc\\Parameters";

// A driver of the shape the card driver has: a device per card with its name from a count,
// the window mapped and the interrupt connected at start, the interface enabled when WORKING.
struct TestCard {
    DeviceObject* self = nullptr;
    DeviceObject* lower = nullptr;
    DeviceObject* pdo = nullptr;
    std::string link;
    // Members are destroyed in reverse order, so declaring the window before the interrupt means
    // the interrupt goes first even without the explicit resets in testPnp.
    std::unique_ptr<MappedWindow> window;
    std::unique_ptr<InterruptConnection> interrupt;
    uint32_t vector = 0;
    // Surprise removal also sets 4. Requests handled by testCreate succeed in state 1 alone.
    int state = 0; // 0 stopped, 1 working, 5 removed
};

// Holds what the handlers share: the request log under its mutex, and the card count from which
// the next device name is made.
struct TestDriver {
    std::mutex m;
    std::vector<std::string> seen; // "<card> <request>"
    uint32_t count = 0;
    void note(DeviceObject& d, const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(d.name + " " + what);
    }
    // Hands over the log and empties it, so a check sees just the requests made since the previous
    // take. The clear is needed because a moved-from vector has no guaranteed contents.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        auto out = std::move(seen);
        seen.clear();
        return out;
    }
};
// The handlers have no parameter for test state, so they find it here. It must be set before a
// driver is loaded.
TestDriver* gDriver = nullptr;

// Builds the device in order: create, attach above the bus device, register the interface, then
// count it. The count rises on success alone, so a failed creation leaves the next name unchanged.
NTSTATUS testAddDevice(DriverObject& drv, DeviceObject& pdo) {
    std::string name = "\\Device\\Test0";
    // Replaces the final character with one digit, so a count of 1 gives "\Device\Test1". This
    // holds for counts 0 to 9.
    name.back() = static_cast<char>('0' + gDriver->count);
    DeviceObject* d = nullptr;
    NTSTATUS st = IoCreateDevice<TestCard>(drv, name, &d);
    if (!NT_SUCCESS(st)) {
        LogEvent(0xC0070003, {}, 16);
        return st;
    }
    auto* c = d->extension<TestCard>();
    c->self = d;
    c->pdo = &pdo;
    c->lower = IoAttachDeviceToDeviceStack(*d, &pdo);
    IoRegisterDeviceInterface(pdo, "{B45E2C07-1F3A-4D8E-9C21-7A60D4E8F153}", &c->link);
    // By the WDM rules a driver clears this flag itself for a device created in AddDevice, once
    // the device is ready for requests.
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    ++gDriver->count;
    gDriver->note(*d, "add bus " + std::to_string(pdo.legacyBusType));
    return STATUS_SUCCESS;
}

// Start and removal need work of their own; surprise removal disables the interface first, and
// other requests go straight down to the bus.
NTSTATUS testPnp(DeviceObject& d, Irp& irp) {
    auto* c = d.extension<TestCard>();
    gDriver->note(d, "pnp " + std::to_string(irp.MinorFunction));
    switch (irp.MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The bus must start the card before its resources are used, so the request goes down
        // first. Control then returns here, and this handler completes the request itself.
        NTSTATUS st = ForwardAndWait(*c->lower, irp);
        if (NT_SUCCESS(st)) {
            // Relies on memory being the first resource and the interrupt the second; at() throws
            // if the list is shorter.
            const auto& mem = irp.AllocatedResourcesTranslated.at(0);
            const auto& irq = irp.AllocatedResourcesTranslated.at(1);
            c->vector = irq.vector;
            // Maps the tail of the card's memory: with base 0xF0000000 and length 0xDB000, this is
            // 0x1000 bytes at 0xF0DA0000.
            c->window = MmMapIoSpace(mem.start + 0xDA000, mem.length - 0xDA000, &st);
            // Each step runs only if the one before it succeeded, so st keeps the first failure
            // and the card reaches state 1 only when all of them worked.
            if (NT_SUCCESS(st))
                st = IoConnectInterrupt(&c->interrupt, [] { return true; }, irq.vector);
            if (NT_SUCCESS(st))
                st = IoSetDeviceInterfaceState(c->link, true);
            if (NT_SUCCESS(st))
                c->state = 1;
        }
        return CompleteRequest(irp, st, 0);
    }
    // Window and interrupt are kept here; they are released by the remove request that follows.
    case IRP_MN_SURPRISE_REMOVAL:
        IoSetDeviceInterfaceState(c->link, false);
        c->state = 4;
        return IoCallDriver(*c->lower, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // The interrupt is disconnected before the window is unmapped, so no handler can run
        // against memory that is gone.
        c->interrupt.reset();
        c->window.reset();
        IoSetDeviceInterfaceState(c->link, false);
        c->state = 5;
        NTSTATUS st = IoCallDriver(*c->lower, irp);
        --gDriver->count;
        // Detach and delete come after the request has gone down, since c->lower is needed for
        // both calls. The extension belongs to d, so neither c nor d may be used after
        // IoDeleteDevice.
        IoDetachDevice(*c->lower);
        IoDeleteDevice(d);
        return st;
    }
    default:
        return IoCallDriver(*c->lower, irp);
    }
}

NTSTATUS testPower(DeviceObject& d, Irp& irp) {
    // Device power states are numbered from 1 for D0, so subtracting 1 makes the text match the
    // name: 4 is logged as D3.
    gDriver->note(d, "power D" + std::to_string(static_cast<int>(irp.powerState) - 1));
    return IoCallDriver(*d.extension<TestCard>()->lower, irp);
}

// Also installed for close and cleanup, so those follow the same state test.
NTSTATUS testCreate(DeviceObject& d, Irp& irp) {
    return CompleteRequest(irp, d.extension<TestCard>()->state == 1 ? STATUS_SUCCESS
                                                                    : STATUS_INVALID_DEVICE_STATE,
                           0);
}

NTSTATUS testEntry(DriverObject& drv, const std::string& path) {
    gDriver->seen.push_back("entry " + path);
    drv.AddDevice = testAddDevice;
    drv.MajorFunction[IRP_MJ_PNP] = testPnp;
    drv.MajorFunction[IRP_MJ_POWER] = testPower;
    drv.MajorFunction[IRP_MJ_CREATE] = testCreate;
    drv.MajorFunction[IRP_MJ_CLOSE] = testCreate;
    drv.MajorFunction[IRP_MJ_CLEANUP] = testCreate;
    return STATUS_SUCCESS;
}

// Owns everything the handlers and cards depend on. The Pnp tests declare it before their
// DeviceManager, so the manager is destroyed first, while gDriver and the backing file still
// exist.
struct PnpRig {
    TempDir dir;
    fs::path bar;
    TestDriver driver;
    std::vector<InterfaceChange> interfaces;
    PnpRig() {
        gDriver = &driver;
        bar = dir.path / "bar";
        // Backs the card memory with zeros, exactly as long as memoryLength in card(). The
        // temporary stream closes at the end of the statement, so the data is written out before a
        // card maps it.
        std::ofstream(bar, std::ios::binary) << std::string(0xDB000, '\0');
        setInterfaceWatcher([this](const InterfaceChange& c) { interfaces.push_back(c); });
    }
    ~PnpRig() {
        // The watcher captures this, so it must be removed before the rig goes away.
        setInterfaceWatcher({});
        gDriver = nullptr;
    }
    CardDescription card(const std::string& name, uint64_t base, uint32_t vector) {
        CardDescription c;
        c.name = name;
        c.memoryBase = base;
        c.memoryLength = 0xDB000;
        c.windowOffset = 0xDA000;
        c.irq = 5;
        c.vector = vector;
        c.hardware.window = "file:" + bar.string();
        c.hardware.interrupt = "poll";
        return c;
    }
};

} // namespace

TEST(Parameters, DefaultsWithoutTheKeyAndOverridesWithIt) {
    TempDir dir;
    tunedeck::registry::Registry store(dir.path / "registry.ini");
    EXPECT_EQ(serviceRegistryPath("vlmc"),
              "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\vlmc");
    // The kernel root becomes the store's hive name. The prefix matches in either case, and a path
    // already in store form comes back unchanged.
    EXPECT_EQ(storeKeyFor(kParams),
              "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\vlmc\\Parameters");
    EXPECT_EQ(storeKeyFor("\\REGISTRY\\USER\\x"), "HKEY_USERS\\x");
    EXPECT_EQ(storeKeyFor("HKEY_LOCAL_MACHINE\\A"), "HKEY_LOCAL_MACHINE\\A");

    VlmcParameters p = VlmcParameters::read(store, kParams);
    EXPECT_EQ(p, (VlmcParameters{1000, 40000, 1000, 1000, 1000}));

    const std::string key = storeKeyFor(kParams);
    // The store compares key names without regard to case, as the registry does.
    ASSERT_TRUE(store.setDword("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters",
                               "PromptTimeout", 5000));
    ASSERT_TRUE(store.setDword(key, "MaxEventMessages", 3));
    ASSERT_TRUE(store.setString(key, "AckNakTimeout", "2000")); // not a DWORD: default
    std::vector<std::string> traced;
    setTraceSink([&](const std::string& s) { traced.push_back(s); });
    p = VlmcParameters::read(store, kParams);
    // The sink refers to the local vector, so it is taken out as soon as the read is done.
    setTraceSink({});
    EXPECT_EQ(p, (VlmcParameters{3, 5000, 1000, 1000, 1000}));
    EXPECT_EQ(traced, std::vector<std::string>{
                          "registry value AckNakTimeout is not a DWORD; its default is used"});
}

TEST(Pnp, CardsComeAndGoThroughTheDriversPnpAndPower) {
    PnpRig rig;
    DeviceManager mgr;
    EXPECT_EQ(mgr.addCard(rig.card("c0", 0xF0000000, 40)), STATUS_NO_SUCH_DEVICE); // no driver
    ASSERT_EQ(mgr.loadDriver("vlmc", testEntry), STATUS_SUCCESS);
    EXPECT_EQ(rig.driver.take(),
              std::vector<std::string>{
                  "entry \\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\vlmc"});

    ASSERT_EQ(mgr.addCard(rig.card("c0", 0xF0000000, 40)), STATUS_SUCCESS);
    ASSERT_EQ(mgr.addCard(rig.card("c1", 0xF1000000, 41)), STATUS_SUCCESS);
    // The manager refuses the duplicate card name itself: the log below has no third "add bus"
    // entry.
    EXPECT_EQ(mgr.addCard(rig.card("c1", 0xF1000000, 41)), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(rig.driver.take(),
              (std::vector<std::string>{"\\Device\\Test0 add bus 5", "\\Device\\Test0 pnp 0",
                                        "\\Device\\Test0 power D0", "\\Device\\Test1 add bus 5",
                                        "\\Device\\Test1 pnp 0", "\\Device\\Test1 power D0"}));
    ASSERT_EQ(rig.interfaces.size(), 2u);
    EXPECT_TRUE(rig.interfaces[0].enabled);
    EXPECT_EQ(rig.interfaces[0].instanceId, "TUNEDECK\\VLMC\\c0");
    EXPECT_EQ(mgr.cards(), (std::vector<std::string>{"c0", "c1"}));
    DeviceObject* top = mgr.topDevice("c0");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name, "\\Device\\Test0");
    EXPECT_EQ(top->lowerDevice, mgr.physicalDevice("c0"));
    // Kept open across the removal below to show what a late close returns.
    auto h = FileHandle::open(*top, nullptr);
    EXPECT_TRUE(h);

    // Stop and start again; a query the driver passes down reaches the bus.
    EXPECT_EQ(mgr.stopCard("c1"), STATUS_SUCCESS);
    EXPECT_EQ(mgr.restartCard("c1"), STATUS_SUCCESS);
    EXPECT_EQ(mgr.sendPnp("c1", 0x09), STATUS_NOT_SUPPORTED); // a query the bus does not serve
    EXPECT_EQ(rig.driver.take(),
              (std::vector<std::string>{"\\Device\\Test1 pnp 5", "\\Device\\Test1 pnp 4",
                                        "\\Device\\Test1 pnp 0", "\\Device\\Test1 power D0",
                                        "\\Device\\Test1 pnp 9"}));

    // Orderly removal of card 0: query, power D3, remove. Surprise removal of card 1.
    EXPECT_EQ(mgr.removeCard("c0"), STATUS_SUCCESS);
    // With true, the driver gets 23 and then 2, with neither the query nor the power request of an
    // orderly removal.
    EXPECT_EQ(mgr.removeCard("c1", true), STATUS_SUCCESS);
    EXPECT_EQ(mgr.removeCard("c1"), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(rig.driver.take(),
              (std::vector<std::string>{"\\Device\\Test0 pnp 1", "\\Device\\Test0 power D3",
                                        "\\Device\\Test0 pnp 2", "\\Device\\Test1 pnp 23",
                                        "\\Device\\Test1 pnp 2"}));
    EXPECT_TRUE(mgr.cards().empty());
    EXPECT_EQ(findDevice("\\Device\\Test0"), nullptr);
    // Two enables and two disables. Enabling again at c1's restart and disabling again in its
    // remove request report nothing, as the state did not change.
    ASSERT_EQ(rig.interfaces.size(), 4u);
    EXPECT_FALSE(rig.interfaces[3].enabled);
    // The handle opened before removal still closes cleanly.
    EXPECT_EQ(h->close(), STATUS_INVALID_DEVICE_STATE);
}

TEST(Pnp, ACardWhoseNameIsTakenFailsItsCreationAndIsLogged) {
    PnpRig rig;
    EventLogCapture log;
    DeviceManager mgr;
    ASSERT_EQ(mgr.loadDriver("vlmc", testEntry), STATUS_SUCCESS);
    ASSERT_EQ(mgr.addCard(rig.card("a", 0xF0000000, 40)), STATUS_SUCCESS);
    ASSERT_EQ(mgr.addCard(rig.card("b", 0xF1000000, 41)), STATUS_SUCCESS);
    ASSERT_EQ(mgr.removeCard("a"), STATUS_SUCCESS); // count 1: "\Device\Test1" is still b's
    // The failure from testAddDevice comes back through addCard, and the card is not kept in the
    // list.
    EXPECT_EQ(mgr.addCard(rig.card("c", 0xF2000000, 42)), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "vlmc[0xC0070003]: Error creating adapter device object."});
    EXPECT_EQ(mgr.cards(), std::vector<std::string>{"b"});
}

TEST(Pnp, ReconcileFollowsTheConfiguration) {
    PnpRig rig;
    tunedeck::registry::Registry store(rig.dir.path / "registry.ini");
    const std::string base(kCardsKey);
    // Writes no bus type or window offset, so the values 5 and 0xDA000 checked below are defaults.
    // A failed ASSERT inside the lambda leaves the lambda, not the test.
    auto put = [&](const std::string& card, uint32_t memBase, uint32_t vector) {
        const std::string k = base + "\\" + card;
        ASSERT_TRUE(store.setDword(k, "MemoryBase", memBase));
        ASSERT_TRUE(store.setDword(k, "MemoryLength", 0xDB000));
        ASSERT_TRUE(store.setDword(k, "Irq", 5));
        ASSERT_TRUE(store.setDword(k, "Vector", vector));
        ASSERT_TRUE(store.setString(k, "Window", "file:" + rig.bar.string()));
        ASSERT_TRUE(store.setString(k, "Interrupt", "poll"));
    };
    put("pci0", 0xF0000000, 40);
    put("pci1", 0xF1000000, 41);
    ASSERT_TRUE(store.setDword(base + "\\broken", "MemoryBase", 1)); // no window: left out
    auto cards = readCardConfiguration(store);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].name, "pci0");
    EXPECT_EQ(cards[0].busType, 5u);
    EXPECT_EQ(cards[0].windowOffset, 0xDA000u);
    EXPECT_EQ(cards[1].vector, 41u);

    DeviceManager mgr;
    ASSERT_EQ(mgr.loadDriver("vlmc", testEntry), STATUS_SUCCESS);
    mgr.reconcile(cards);
    EXPECT_EQ(mgr.cards(), (std::vector<std::string>{"pci0", "pci1"}));
    // Drops the requests of the first two cards so that the next check sees the second reconcile
    // alone.
    rig.driver.take();

    ASSERT_TRUE(store.deleteKey(base + "\\pci1"));
    put("pci2", 0xF2000000, 42);
    // The vanished card is removed before the new one is added: the count falls from 2 to 1, and
    // pci2 takes over the name "\Device\Test1". The unchanged pci0 gets no request.
    mgr.reconcile(readCardConfiguration(store));
    EXPECT_EQ(mgr.cards(), (std::vector<std::string>{"pci0", "pci2"}));
    EXPECT_EQ(rig.driver.take(),
              (std::vector<std::string>{"\\Device\\Test1 pnp 1", "\\Device\\Test1 power D3",
                                        "\\Device\\Test1 pnp 2", "\\Device\\Test1 add bus 5",
                                        "\\Device\\Test1 pnp 0", "\\Device\\Test1 power D0"}));
    // A changed description is a card that went and came back.
    auto changed = readCardConfiguration(store);
    changed[1].irq = 7;
    mgr.reconcile(changed);
    EXPECT_EQ(mgr.cards(), (std::vector<std::string>{"pci0", "pci2"}));
    // Three requests for the removal and three for the new start, all for the changed card.
    EXPECT_EQ(rig.driver.take().size(), 6u);
}

TEST(Pnp, CardsOnOneIrqLevelGetVectorsOfTheirOwn) {
    PnpRig rig;
    DeviceManager mgr;
    ASSERT_EQ(mgr.loadDriver("vlmc", testEntry), STATUS_SUCCESS);
    // Vector 0 leaves the choice to the manager, which hands out 0x100 and then 0x101. The third
    // card asks for 0x100, already in use, and gets 0x102.
    ASSERT_EQ(mgr.addCard(rig.card("x", 0xF0000000, 0)), STATUS_SUCCESS);
    ASSERT_EQ(mgr.addCard(rig.card("y", 0xF1000000, 0)), STATUS_SUCCESS);
    ASSERT_EQ(mgr.addCard(rig.card("z", 0xF2000000, 0x100)), STATUS_SUCCESS); // taken by x
    auto vec = [&](const char* n) { return mgr.topDevice(n)->extension<TestCard>()->vector; };
    EXPECT_EQ(vec("x"), 0x100u);
    EXPECT_EQ(vec("y"), 0x101u);
    EXPECT_EQ(vec("z"), 0x102u);
    EXPECT_EQ(mgr.topDevice("z")->extension<TestCard>()->state, 1);
}
