// Service parameters, card configuration, handles and the Plug and Play manager.
#include <algorithm>
#include <cctype>

#include "platform/kernel.h"

namespace tunedeck::kernel {

// ---------------------------------------------------------------------------------------
// Parameters

std::string serviceRegistryPath(std::string_view service) {
    // This is the kernel form of the path; storeKeyFor turns it into the HKEY_LOCAL_MACHINE form
    // when a value is looked up.
    return "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + std::string(service);
}

namespace {
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}
} // namespace

std::string storeKeyFor(std::string_view kernelPath) {
    // The prefixes end in a backslash, so a root matches only as a whole path component.
    // "\Registry\Machine\SYSTEM\X" becomes "HKEY_LOCAL_MACHINE\SYSTEM\X".
    static constexpr std::pair<std::string_view, std::string_view> kRoots[] = {
        {"\\Registry\\Machine\\", "HKEY_LOCAL_MACHINE\\"},
        {"\\Registry\\User\\", "HKEY_USERS\\"},
    };
    for (auto [from, to] : kRoots)
        if (startsWithNoCase(kernelPath, from))
            return std::string(to) + std::string(kernelPath.substr(from.size()));
    return std::string(kernelPath);
}

// A missing value gives the default silently; a value of another type gives it too, but with a
// trace, since it points to a configuration mistake.
uint32_t readDwordParameter(const registry::Registry& store, std::string_view key,
                            std::string_view name, uint32_t def) {
    // The key may be in either form: storeKeyFor returns a path without a kernel root unchanged,
    // so converting twice does no harm. readCardConfiguration relies on this.
    auto v = store.getValue(storeKeyFor(key), name);
    if (!v)
        return def;
    if (v->type != registry::Type::Dword) {
        trace("registry value " + std::string(name) + " is not a DWORD; its default is used");
        return def;
    }
    return v->dword;
}

// The last arguments are the defaults for values that are absent or not DWORDs. A stored 0 is a
// value like any other and does not select the default.
VlmcParameters VlmcParameters::read(const registry::Registry& store,
                                    std::string_view parametersKey) {
    VlmcParameters p;
    p.MaxEventMessages = readDwordParameter(store, parametersKey, "MaxEventMessages", 1000);
    p.PromptTimeout = readDwordParameter(store, parametersKey, "PromptTimeout", 40000);
    p.CmdAckNakTimeout = readDwordParameter(store, parametersKey, "CmdAckNakTimeout", 1000);
    p.PackageTimeout = readDwordParameter(store, parametersKey, "PackageTimeout", 1000);
    p.AckNakTimeout = readDwordParameter(store, parametersKey, "AckNakTimeout", 1000);
    return p;
}

// ---------------------------------------------------------------------------------------
// Card configuration

bool CardDescription::operator==(const CardDescription& o) const {
    // reconcile uses this to decide whether a card must be removed and added again, so a field
    // left out here could change in the configuration without reaching the running card.
    return name == o.name && busType == o.busType && busNumber == o.busNumber &&
           slotNumber == o.slotNumber && memoryBase == o.memoryBase &&
           memoryLength == o.memoryLength && windowOffset == o.windowOffset && irq == o.irq &&
           vector == o.vector && latched == o.latched && hardware == o.hardware;
}

// Each subkey of `key` describes one card and gives it its name. Entries without a usable window
// are traced and skipped, and the rest are still returned.
std::vector<CardDescription> readCardConfiguration(const registry::Registry& store,
                                                   std::string_view key) {
    std::vector<CardDescription> out;
    const std::string base = storeKeyFor(key);
    for (const std::string& sub : store.subkeys(base)) {
        const std::string k = base + "\\" + sub;
        auto dw = [&](const char* name, uint32_t def) {
            return readDwordParameter(store, k, name, def);
        };
        CardDescription c;
        c.name = sub;
        c.busType = dw("BusType", 5);
        c.busNumber = dw("BusNumber", 0);
        c.slotNumber = dw("SlotNumber", 0);
        c.memoryBase = dw("MemoryBase", 0);
        c.memoryLength = dw("MemoryLength", 0);
        c.irq = dw("Irq", 0);
        c.vector = dw("Vector", 0);
        c.latched = dw("Latched", 0) != 0;
        // The default depends on busType, which must therefore be read first: bus type 5 gets
        // 0xDA000, other types 0. A stored WindowOffset overrides both.
        c.windowOffset = dw("WindowOffset", c.busType == 5 ? 0xDA000 : 0);
        c.hardware.window = store.getString(k, "Window").value_or("");
        // Without an Interrupt value the card is polled, as IoConnectInterrupt makes a
        // PollingInterrupt for "poll".
        c.hardware.interrupt = store.getString(k, "Interrupt").value_or("poll");
        c.hardware.windowOffset = c.windowOffset;
        if (c.hardware.window.empty() || c.memoryLength == 0) {
            trace("card " + sub + " has no window configured and is left out");
            continue;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Handles

namespace {
inline constexpr NTSTATUS kStatusInvalidHandle = 0xC0000008;

// Waits for completion even if the driver returns earlier and finishes the request on another
// thread, so the status read afterwards is the final one.
NTSTATUS sendAndWait(DeviceObject& device, const IrpPtr& irp) {
    IoCallDriver(device, *irp);
    irp->waitCompleted();
    return irp->IoStatus.Status;
}
} // namespace

// Sends a create request to the top of the device's stack and returns a handle only if the driver
// accepts it. The three ids are stored in the file object that the handle's later requests carry.
std::shared_ptr<FileHandle> FileHandle::open(DeviceObject& device, NTSTATUS* status,
                                             uint32_t processId, uint64_t threadId,
                                             uint32_t userId) {
    std::shared_ptr<FileHandle> h(new FileHandle());
    h->device_ = deviceRef(*IoGetAttachedDevice(device));
    if (!h->device_) {
        if (status)
            *status = STATUS_NO_SUCH_DEVICE;
        // Marks the handle closed so that its destructor sends no cleanup or close; here there is
        // no device to send them to.
        h->closed_ = true;
        return nullptr;
    }
    h->file_ = std::make_shared<FileObject>();
    h->file_->processId = processId;
    h->file_->threadId = threadId;
    h->file_->userId = userId;
    IrpPtr irp = Irp::create(IRP_MJ_CREATE);
    irp->fileObject = h->file_;
    NTSTATUS st = sendAndWait(*h->device_, irp);
    if (status)
        *status = st;
    if (!NT_SUCCESS(st)) {
        // The driver refused the create, so it must not get a cleanup and close for this file when
        // h is destroyed.
        h->closed_ = true;
        return nullptr;
    }
    return h;
}

FileHandle::~FileHandle() { close(); }

// Sends a control request and returns without waiting for it. `done` runs on whichever thread
// completes the request, possibly before this call returns.
IrpPtr FileHandle::deviceIoControlAsync(uint32_t code, std::span<const uint8_t> input,
                                        uint32_t outputLength, std::function<void(Irp&)> done,
                                        int hostFd) {
    IrpPtr irp = Irp::deviceControl(code, input, outputLength);
    irp->fileObject = file_;
    irp->hostFd = hostFd;
    // A weak reference, so a request still in the driver does not keep the handle alive and
    // thereby hold off its closing.
    std::weak_ptr<FileHandle> self = weak_from_this();
    irp->onCompleted([self, done = std::move(done)](Irp& r) {
        if (auto h = self.lock()) {
            std::lock_guard<std::mutex> g(h->m_);
            // Drops this request's entry along with entries whose request no longer exists. The
            // lock is released before `done` is called, so `done` may use the handle.
            std::erase_if(h->outstanding_, [&](const std::weak_ptr<Irp>& w) {
                auto p = w.lock();
                return !p || p.get() == &r;
            });
        }
        if (done)
            done(r);
    });
    bool closed;
    {
        // closed_ is tested and the request listed under one lock. A concurrent close therefore
        // either finds the request in outstanding_ and cancels it, or has already set closed_ and
        // the request is refused.
        std::lock_guard<std::mutex> g(m_);
        closed = closed_;
        if (!closed)
            outstanding_.push_back(irp);
    }
    if (closed) {
        // Completed outside the lock because the completion callback above takes m_ itself. The
        // caller gets a request that is already finished, and `done` has its chance to run as
        // usual.
        CompleteRequest(*irp, kStatusInvalidHandle, 0);
        return irp;
    }
    // Sent only after the callback is set and the entry is listed, since the driver may complete
    // the request within this call.
    IoCallDriver(*device_, *irp);
    return irp;
}

NTSTATUS FileHandle::deviceIoControl(uint32_t code, std::span<const uint8_t> input,
                                     uint32_t outputLength, std::vector<uint8_t>* output,
                                     int hostFd) {
    // An empty `done` is enough here, as this call waits on the request itself. The output is
    // copied whatever the status, so callers should check the status before using it.
    IrpPtr irp = deviceIoControlAsync(code, input, outputLength, {}, hostFd);
    irp->waitCompleted();
    if (output)
        *output = irp->output();
    return irp->IoStatus.Status;
}

size_t FileHandle::outstanding() const {
    std::lock_guard<std::mutex> g(m_);
    // The list holds weak references, so entries whose request has been destroyed are not counted.
    return static_cast<size_t>(std::count_if(outstanding_.begin(), outstanding_.end(),
                                             [](const auto& w) { return !w.expired(); }));
}

// Only the first call does the work; later ones, including the destructor's, return success. The
// result is the status of the close request, and that of the cleanup is not reported.
NTSTATUS FileHandle::close() {
    // Strong references keep the requests alive until they have been waited for below. They are
    // gathered under the lock but cancelled outside it, because completing a cancelled request
    // runs the callback that takes m_.
    std::vector<IrpPtr> pending;
    {
        std::lock_guard<std::mutex> g(m_);
        if (closed_)
            return STATUS_SUCCESS;
        closed_ = true;
        for (auto& w : outstanding_)
            if (auto p = w.lock())
                pending.push_back(std::move(p));
    }
    // As when a program's handle goes: its requests are cancelled, the driver cleans up, and
    // the close follows once no request of the handle is still in the driver.
    for (auto& p : pending)
        IoCancelIrp(*p);
    IrpPtr cleanup = Irp::create(IRP_MJ_CLEANUP);
    cleanup->fileObject = file_;
    sendAndWait(*device_, cleanup);
    for (auto& p : pending)
        p->waitCompleted();
    IrpPtr close = Irp::create(IRP_MJ_CLOSE);
    close->fileObject = file_;
    return sendAndWait(*device_, close);
}

// ---------------------------------------------------------------------------------------
// Plug and Play manager

namespace {
// The bus driver sits at the bottom of each card's stack, so requests that the card driver passes
// down are completed here.
NTSTATUS busPnp(DeviceObject&, Irp& irp) {
    switch (irp.MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return CompleteRequest(irp, STATUS_SUCCESS, 0);
    default:
        // An unhandled request keeps the status it arrived with. sendPnp presets
        // STATUS_NOT_SUPPORTED, so that is the result unless a driver above changed it.
        return CompleteRequest(irp, irp.IoStatus.Status, irp.IoStatus.Information);
    }
}
NTSTATUS busPower(DeviceObject&, Irp& irp) { return CompleteRequest(irp, STATUS_SUCCESS, 0); }
NTSTATUS busOther(DeviceObject&, Irp& irp) {
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}
} // namespace

DeviceManager::DeviceManager() : bus_(std::make_unique<DriverObject>()) {
    bus_->name = "tunedeck-bus";
    // Every slot is filled first so that none is empty, then the two kinds the bus handles are
    // replaced.
    for (auto& f : bus_->MajorFunction)
        f = busOther;
    bus_->MajorFunction[IRP_MJ_PNP] = busPnp;
    bus_->MajorFunction[IRP_MJ_POWER] = busPower;
}

DeviceManager::~DeviceManager() {
    // cards() returns a copy of the names, so removing entries does not disturb the loop. Cards go
    // before the driver, whose code serves their remove requests.
    for (const std::string& name : cards())
        removeCard(name);
    unloadDriver();
}

NTSTATUS DeviceManager::loadDriver(std::string_view service, DriverEntry entry) {
    // The mutex is recursive because the methods call one another while holding it, for example
    // stopCard and sendPnp.
    std::lock_guard<std::recursive_mutex> g(m_);
    if (driver_)
        return STATUS_OBJECT_NAME_COLLISION;
    auto d = std::make_unique<DriverObject>();
    d->name = std::string(service);
    // driver_ is still unset while the entry routine runs, and if the routine fails the driver
    // object is dropped, so a later loadDriver can try again.
    NTSTATUS st = entry(*d, serviceRegistryPath(service));
    if (!NT_SUCCESS(st))
        return st;
    driver_ = std::move(d);
    return st;
}

void DeviceManager::unloadDriver() {
    std::lock_guard<std::recursive_mutex> g(m_);
    if (!driver_)
        return;
    if (driver_->DriverUnload)
        driver_->DriverUnload(*driver_);
    driver_.reset();
}

NTSTATUS DeviceManager::send(DeviceObject& pdo, const IrpPtr& irp) {
    // Requests enter at the topmost attached device and travel down towards the bus device.
    return sendAndWait(*IoGetAttachedDevice(pdo), irp);
}

NTSTATUS DeviceManager::sendPnp(std::string_view name, uint8_t minor) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = cards_.find(name);
    if (it == cards_.end())
        return STATUS_NO_SUCH_DEVICE;
    IrpPtr irp = Irp::create(IRP_MJ_PNP, minor);
    // Preset so that a request no driver handles comes back as not supported and cannot pass for a
    // success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return send(*it->second.pdo, irp);
}

NTSTATUS DeviceManager::setPower(std::string_view name, DevicePowerState state) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = cards_.find(name);
    if (it == cards_.end())
        return STATUS_NO_SUCH_DEVICE;
    IrpPtr irp = Irp::create(IRP_MJ_POWER, IRP_MN_SET_POWER);
    irp->powerState = state;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return send(*it->second.pdo, irp);
}

// Used for the first start and for restarts. The card's memory range and vector must already be
// registered, because the driver looks them up by the values passed here.
NTSTATUS DeviceManager::startCard(Card& card) {
    const CardDescription& d = card.desc;
    IrpPtr irp = Irp::create(IRP_MJ_PNP, IRP_MN_START_DEVICE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PartialResource mem;
    mem.type = ResourceType::Memory;
    mem.start = d.memoryBase;
    mem.length = d.memoryLength;
    PartialResource irq;
    irq.type = ResourceType::Interrupt;
    irq.level = d.irq;
    // The assigned vector, which may differ from the configured d.vector when freeVector had to
    // choose another.
    irq.vector = card.vector;
    irq.flags = d.latched ? CM_RESOURCE_INTERRUPT_LATCHED : 0;
    irp->AllocatedResources = {mem, irq};
    // Bus and system addresses are the same here, so the raw and translated lists are equal.
    irp->AllocatedResourcesTranslated = {mem, irq};
    NTSTATUS st = send(*card.pdo, irp);
    // Full power is set only once the start has succeeded. The result of the power request is not
    // reported; the caller gets the start status.
    if (NT_SUCCESS(st))
        setPower(d.name, DevicePowerState::D0);
    return st;
}

// Registers the hardware, creates the bus device, lets the driver attach to it and starts the
// card. Failures up to AddDevice undo the earlier steps. A failed start leaves the card in cards_,
// where restartCard can try again or removeCard can take it out.
NTSTATUS DeviceManager::addCard(const CardDescription& desc) {
    std::lock_guard<std::recursive_mutex> g(m_);
    if (!driver_ || !driver_->AddDevice)
        return STATUS_NO_SUCH_DEVICE;
    if (cards_.count(desc.name))
        return STATUS_OBJECT_NAME_COLLISION;
    CardHardware hw = desc.hardware;
    hw.windowOffset = desc.windowOffset;
    // Chosen before the card enters cards_, so the card does not find its own vector taken.
    const uint32_t vector = freeVector(desc.vector);
    registerMemoryRange(desc.memoryBase, desc.memoryLength, hw);
    registerInterruptVector(vector, hw);
    DeviceObject* pdo = nullptr;
    NTSTATUS st = IoCreateDeviceRaw(*bus_, nullptr, "", &pdo);
    if (!NT_SUCCESS(st)) {
        unregisterCardHardware(desc.memoryBase, vector);
        return st;
    }
    pdo->legacyBusType = desc.busType;
    pdo->busNumber = desc.busNumber;
    // The slot goes in the upper 16 bits, so slot 3 gives 0x30000.
    pdo->address = desc.slotNumber << 16;
    pdo->instanceId = "TUNEDECK\\VLMC\\" + desc.name;
    // Cleared once the fields above are filled in and before the driver is asked to attach.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    st = driver_->AddDevice(*driver_, *pdo);
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(*pdo);
        unregisterCardHardware(desc.memoryBase, vector);
        return st;
    }
    Card& card = cards_[desc.name];
    card.desc = desc;
    card.pdo = pdo;
    card.vector = vector;
    return startCard(card);
}

NTSTATUS DeviceManager::restartCard(std::string_view name) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = cards_.find(name);
    if (it == cards_.end())
        return STATUS_NO_SUCH_DEVICE;
    return startCard(it->second);
}

NTSTATUS DeviceManager::stopCard(std::string_view name) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The driver may refuse to stop. It is then told that the stop is cancelled, and the card
    // keeps running.
    NTSTATUS st = sendPnp(name, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(st)) {
        sendPnp(name, IRP_MN_CANCEL_STOP_DEVICE);
        return st;
    }
    return sendPnp(name, IRP_MN_STOP_DEVICE);
}

// An orderly removal can be refused by the driver, in which case the card stays and the refusal is
// returned. A surprise removal skips the query and the power-down, since the hardware is taken to
// be gone already.
NTSTATUS DeviceManager::removeCard(std::string_view name, bool surprise) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = cards_.find(name);
    if (it == cards_.end())
        return STATUS_NO_SUCH_DEVICE;
    if (surprise) {
        sendPnp(name, IRP_MN_SURPRISE_REMOVAL);
    } else {
        NTSTATUS st = sendPnp(name, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(st)) {
            sendPnp(name, IRP_MN_CANCEL_REMOVE_DEVICE);
            return st;
        }
        setPower(name, DevicePowerState::D3);
    }
    NTSTATUS st = sendPnp(name, IRP_MN_REMOVE_DEVICE);
    // Copied because the device and the vector are needed after the entry is erased. From here the
    // card goes whatever status the remove request gave; that status is only passed back.
    Card card = it->second;
    cards_.erase(it);
    if (card.pdo->attachedDevice)
        trace("a driver left its device attached after removal");
    // Deleted after the remove request, in which the drivers above are expected to detach, and
    // before the range and vector are given up.
    IoDeleteDevice(*card.pdo);
    unregisterCardHardware(card.desc.memoryBase, card.vector);
    return st;
}

// Gives the wanted vector if it is nonzero and free, otherwise the first free one from 0x100 up:
// with 0x100 and 0x101 in use the result is 0x102. Vectors must differ because the table in
// hardware.cpp keeps one entry per vector. Callers hold m_.
uint32_t DeviceManager::freeVector(uint32_t wanted) const {
    auto taken = [&](uint32_t v) {
        for (const auto& [name, c] : cards_)
            if (c.vector == v)
                return true;
        return false;
    };
    if (wanted != 0 && !taken(wanted))
        return wanted;
    uint32_t v = 0x100;
    while (taken(v))
        ++v;
    return v;
}

// Brings the cards in line with the wanted list. Removing comes first so that vectors and address
// ranges are free again for the additions. A changed card is removed here and added anew by the
// second loop; if its driver refuses removal, the card stays with its old description.
void DeviceManager::reconcile(const std::vector<CardDescription>& wanted) {
    std::lock_guard<std::recursive_mutex> g(m_);
    for (const std::string& name : cards()) {
        auto w = std::find_if(wanted.begin(), wanted.end(),
                              [&](const CardDescription& c) { return c.name == name; });
        if (w == wanted.end() || !(*w == cards_.find(name)->second.desc))
            removeCard(name);
    }
    for (const CardDescription& c : wanted)
        if (!cards_.count(c.name)) {
            NTSTATUS st = addCard(c);
            if (!NT_SUCCESS(st)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%08X", st);
                trace("card " + c.name + " could not be added: " + buf);
            }
        }
}

std::vector<std::string> DeviceManager::cards() const {
    std::lock_guard<std::recursive_mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& [name, c] : cards_)
        out.push_back(name);
    return out;
}

// The pointer is borrowed and the lock is gone on return, so it holds only until removeCard
// deletes the device. An unknown name gives null.
DeviceObject* DeviceManager::physicalDevice(std::string_view name) const {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = cards_.find(name);
    return it == cards_.end() ? nullptr : it->second.pdo;
}

DeviceObject* DeviceManager::topDevice(std::string_view name) const {
    DeviceObject* pdo = physicalDevice(name);
    // Looked up afresh on each call, since the top of the stack changes as drivers attach and
    // detach.
    return pdo ? IoGetAttachedDevice(*pdo) : nullptr;
}

} // namespace tunedeck::kernel
