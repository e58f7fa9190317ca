// The device model: serial axes, controllers, SERCOS axes and controller groups, their
// lists, iterators, getters and communication properties.
#include "internal.h"

#include "platform/dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tunedeck::vqapi {

// Looks at bytes, not characters: tabs, line ends and DEL are refused, bytes from 0x80 up pass,
// and so does an empty name. The loop variable is unsigned because a signed char would make those
// high bytes negative and so less than 0x20.
bool isPrintableName(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

namespace {

// State of one walk, in one of two modes. Kind 1 with a parent steps through the parent's own axis
// array by `index`; every other walk moves `position` through a sequence that walkSequence()
// builds anew at each step. `context` ties the iterator to the context that made it.
struct Iterator {
    uint32_t context = 0;
    int kind = 0;
    uint32_t parent = 0;
    // list walks: the cursor's place in the walked sequence (between devices)
    size_t position = 0;
    // array walks (kind 1 with a parent)
    uint16_t countAtCreation = 0;
    // -1 stands before the first axis and the axis count stands after the last, so both ends are
    // real resting places.
    int16_t index = -1;
};

// Created on first use and never deleted, so the table can still be used while other static
// objects are being destroyed at exit.
handles::HandleTable<Iterator>& iteratorTable() {
    static auto* t = new handles::HandleTable<Iterator>(kIteratorTag);
    return *t;
}

// Null gives an empty string. strnlen stops at kMaxName, so a longer or unterminated name is not
// read past that limit.
std::string cutName(const char* name) {
    if (!name) return {};
    size_t n = strnlen(name, kMaxName);
    return std::string(name, n);
}

// Gives the device to the handle table and puts its handle at the front of `list`, so the
// context's lists run newest first. The handle is known only after the move, hence the raw pointer
// kept to store it. A result of 0 means that the table refused the device and the list is
// unchanged.
uint32_t insertDevice(Context& ctx, std::shared_ptr<Device> d, std::vector<uint32_t>& list) {
    d->context = ctx.handle;
    Device* raw = d.get();
    uint32_t h = deviceTable().insert(std::move(d));
    if (h == 0) return 0;
    raw->handle = h;
    list.insert(list.begin(), h);
    return h;
}

void unlink(std::vector<uint32_t>& list, uint32_t h) { std::erase(list, h); }

// An absent handle is no error; destroyDevice() can call this without checking membership first.
void removeFromArray(std::vector<uint32_t>& arr, uint32_t h) {
    auto it = std::find(arr.begin(), arr.end(), h);
    if (it != arr.end()) arr.erase(it); // later entries move down, order kept
}

// "COMn": upper-cased, "COM" and a number whose first digit is 1 to 9. The number is kept in
// the one byte the record holds, so it goes up to 255 (the program's ports run to COM100);
// the table file's name field keeps "COM" and the first digit, the number byte the rest.
bool parsePort(const char* port, std::string& name, uint8_t& number) {
    if (!port || !*port) return false;
    std::string p(port);
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four to six characters leave room for one to three digits: "com12" passes as "COM12", while
    // "COM0", "COM" and "COM1000" are refused.
    if (p.size() < 4 || p.size() > 6 || p.compare(0, 3, "COM") != 0 || p[3] < '1' || p[3] > '9') return false;
    int n = 0;
    for (size_t i = 3; i < p.size(); ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        n = n * 10 + (p[i] - '0');
    }
    // Three digits reach 999 at most, so the sum above cannot overflow, and this test keeps the
    // cast to one byte exact: COM255 passes, COM256 does not. `name` and `number` are written only
    // after every check has passed.
    if (n > 255) return false;
    name = p;
    number = static_cast<uint8_t>(n);
    return true;
}

// Common body of the two serial axis calls; `open` decides whether the port is opened now. Any
// refusal returns 0. Unlike the other create calls this one accepts a null or empty name.
uint32_t createSerialAxis(int32_t productType, const char* name, int32_t commType, const char* port,
                          bool open) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    if (productType != VQ_PRODUCT_DRIVE) return 0;
    if (commType != VQ_COMM_SERIAL && commType != VQ_COMM_SERIAL_MULTI) return 0;
    std::string portName;
    uint8_t number = 0;
    if (!parsePort(port, portName, number)) return 0;
    std::string n = cutName(name);
    if (!isPrintableName(n)) return 0;
    auto d = std::make_shared<Device>();
    d->productClass = VQ_CLASS_AXIS;
    d->productType = productType;
    d->commType = commType;
    d->name = n;
    d->port = portName;
    d->comNumber = number;
    d->line = std::make_unique<SerialAxisLine>();
    d->line->portName = portName;
    // The port is opened before the device is inserted, so a failed open leaves nothing in the
    // lists. The line's settings are then copied into the record, which is what
    // VQDeviceGetCommProperties and the table file read.
    if (open) {
        if (SerialAxisOpen(*d->line) != 0) return 0;
        d->baud = d->line->baud;
        d->dataBits = d->line->dataBits;
        d->parity = d->line->parity;
        d->stopBits = d->line->stopBits;
    }
    return insertDevice(*ctx, std::move(d), ctx->axes);
}

// The serial-line controller's descriptor "%s %d %s %d %d": port, baud, parity word, data
// bits, stop bits. The parity word counts on its first four characters, any case: "none"
// and "even" may go on, "odd" must stand alone; any other word is refused.
struct SerialLine {
    std::string port;
    uint32_t baud = 0;
    // 0 none, 1 odd, 2 even.
    int parity = 0;
    uint8_t dataBits = 0;
    float stopBits = 0;
};

// "COM1 9600 none 8 1" gives port COM1, 9600 baud, parity 0, 8 data bits and 1 stop bit.
// `descriptor` must not be null. On a false return the caller must not use `out`, since the parity
// may already have been set.
bool parseSerialDescriptor(const char* descriptor, SerialLine& out) {
    char port[64] = {}, parity[64] = {};
    int baud = 0, data = 0, stop = 0;
    // The width of 63 leaves one byte of each buffer for the terminating zero. All five fields
    // must convert; text after the fifth is ignored.
    if (std::sscanf(descriptor, "%63s %d %63s %d %d", port, &baud, parity, &data, &stop) != 5)
        return false;
    // Comparing four characters takes in the terminating zero of "odd", so "oddly" fails there
    // while "evenly" still matches "even".
    if (strncasecmp(parity, "none", 4) == 0)
        out.parity = 0;
    else if (strncasecmp(parity, "odd", 4) == 0)
        out.parity = 1;
    else if (strncasecmp(parity, "even", 4) == 0)
        out.parity = 2;
    else
        return false;
    // Checked before the casts below, which would otherwise wrap a negative baud or cut the data
    // bits to their low byte.
    if (baud <= 0 || data < 0 || data > 255) return false;
    out.port = port;
    out.baud = static_cast<uint32_t>(baud);
    out.dataBits = static_cast<uint8_t>(data);
    out.stopBits = static_cast<float>(stop);
    return true;
}

} // namespace

// Takes a device out of everything that refers to it and erases its handle last, because the steps
// before, including the nested calls, still look devices up by handle. `d` keeps the object alive
// until the function returns.
uint32_t destroyDevice(Context& ctx, uint32_t handle) {
    auto d = findDevice(ctx, handle);
    if (!d) return VQ_ERROR_PARAMETER;
    switch (d->productClass) {
    case VQ_CLASS_AXIS:
        if (d->commType == VQ_COMM_SERCOS) {
            // A SERCOS axis is named in its controller's array and perhaps in a group's as well;
            // both must drop it, or they would keep a dead handle and count it against their
            // capacity.
            if (auto c = findDevice(ctx, d->controller)) removeFromArray(c->axes, handle);
            if (auto g = findDevice(ctx, d->group)) removeFromArray(g->axes, handle);
        } else if (d->line) {
            SerialAxisClose(*d->line);
        }
        unlink(ctx.axes, handle);
        break;
    case VQ_CLASS_GROUP:
        // The axes outlive their group. Clearing their back reference lets VQAddAxisToGroup accept
        // them again.
        for (uint32_t a : d->axes)
            if (auto ax = findDevice(ctx, a)) ax->group = 0;
        d->axes.clear();
        unlink(ctx.groups, handle);
        break;
    case VQ_CLASS_CONTROLLER: {
        // Walks a copy, because each nested call removes its axis from d->axes and would
        // invalidate an iterator into it. The axis added last goes first.
        std::vector<uint32_t> axes = d->axes;
        for (auto it = axes.rbegin(); it != axes.rend(); ++it) destroyDevice(ctx, *it);
        d->axes.clear();
        // Its groups go with it: none is left pointing at a controller that is gone.
        std::vector<uint32_t> groups = ctx.groups;
        // A copy again, since destroying a group removes it from ctx.groups.
        for (uint32_t g : groups)
            if (auto gd = findDevice(ctx, g); gd && gd->controller == handle) destroyDevice(ctx, g);
        // The connection is given up only after the axes and groups that depend on it are gone.
        // `serverIndex` is the value createController() filled in when the controller was made.
        if (d->commType == VQ_COMM_SERIAL || d->commType == VQ_COMM_ETHERNET) {
            ethernetClient()->destroyController(d->serverIndex);
            ethernetControllerDestroyed(d->address);
        } else if (d->commType == VQ_COMM_SERIAL_CONTROLLER) {
            SerialControllerClose();
        }
        // Code that still holds the shared object no longer takes it for a controller.
        d->productClass = 0;
        unlink(ctx.controllers, handle);
        break;
    }
    // With no known class there is no telling which list holds the handle, so all three are tried;
    // unlink() does nothing where it is absent.
    default:
        unlink(ctx.axes, handle);
        unlink(ctx.groups, handle);
        unlink(ctx.controllers, handle);
        break;
    }
    deviceTable().erase(handle);
    return VQ_SUCCESS;
}

} // namespace tunedeck::vqapi

using namespace tunedeck;
using namespace tunedeck::vqapi;

extern "C" {

// Records the port name without opening the port; the Ex call below opens it and fails if that
// fails.
VQHANDLE VQCreateSerialAxis(int32_t productType, const char* name, int32_t commType, const char* port) {
    return createSerialAxis(productType, name, commType, port, false);
}

VQHANDLE VQCreateSerialAxisEx(int32_t productType, const char* name, int32_t commType,
                              const char* port) {
    return createSerialAxis(productType, name, commType, port, true);
}

// Makes an axis that is reached through a controller, so it has no serial line of its own. Returns
// 0 when the name is empty or unprintable, the handle is not a controller, or the controller is
// full.
VQHANDLE VQCreateSercosAxis(int32_t productType, const char* name, VQHANDLE controller) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    if (productType != VQ_PRODUCT_DRIVE && productType != VQ_PRODUCT_SERCOS_DRIVE) return 0;
    if (!name || !*name) return 0;
    std::string n = cutName(name);
    // The axis name is the prefix of controller commands ("stop A1"); a control character
    // in it would end one command and start another.
    if (!isPrintableName(n)) return 0;
    auto c = findDevice(*ctx, controller);
    if (!c || c->productClass != VQ_CLASS_CONTROLLER) return 0;
    if (c->axes.size() >= c->capacity) return 0;
    auto d = std::make_shared<Device>();
    d->productClass = VQ_CLASS_AXIS;
    d->productType = productType;
    d->commType = VQ_COMM_SERCOS;
    d->name = n;
    // The controller is kept as a handle, not a pointer, so a later findDevice() can tell that it
    // has gone.
    d->controller = controller;
    uint32_t h = insertDevice(*ctx, std::move(d), ctx->axes);
    // The axis is now in two lists with opposite orders: newest first in the context, in order of
    // creation in the controller's array. Iterators with and without a parent therefore return
    // axes in different orders.
    if (h) c->axes.push_back(h);
    return h;
}

// Works in three stages: check the arguments, get the connection, then insert the device. Nothing
// is opened until the arguments have passed, and any refusal returns 0.
VQHANDLE VQCreateController(int32_t productType, const char* name, int32_t commType,
                            int16_t cardNumber, const char* descriptor) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    if ((commType == VQ_COMM_SERIAL || commType == VQ_COMM_ETHERNET) && (!descriptor || !*descriptor))
        return 0;
    // Only null is stopped here; an empty descriptor fails later in parseSerialDescriptor(), where
    // no field converts.
    if (commType == VQ_COMM_SERIAL_CONTROLLER && !descriptor) return 0;
    if (productType != VQ_PRODUCT_CONTROLLER || !name || !*name) return 0;
    std::string n = cutName(name);
    if (!isPrintableName(n)) return 0;

    // An Ethernet descriptor fills at most one of these four. The others go to createController()
    // as they stand, empty or -1.
    std::string ip, nm, sn;
    int dip = -1;
    SerialLine line;
    switch (commType) {
    // The descriptor is not parsed for this type; it is only stored with the device, and the
    // server is asked with all four values unset.
    case VQ_COMM_SERIAL:
        break;
    case VQ_COMM_CARD:
        if (cardNumber < 1 || cardNumber > 4) return 0;
        break;
    case VQ_COMM_ETHERNET: {
        size_t len = std::strlen(descriptor);
        // At least one character must follow the three-character prefix, and the upper limit keeps
        // the remainder, 15 characters at most, well inside `text`.
        if (len < 4 || len > 18) return 0;
        std::string_view d(descriptor, len);
        char text[20] = {};
        if (d.starts_with("DP:")) {
            // The space in the format matches any run of blanks or none, so "DP:12" and "DP: 12"
            // both give 12.
            if (std::sscanf(descriptor, "DP: %19s", text) == 1) dip = std::atoi(text);
        } else if (d.starts_with("IP:")) {
            if (std::sscanf(descriptor, "IP: %19s", text) == 1) ip = text;
        } else if (d.starts_with("SN:")) {
            if (std::sscanf(descriptor, "SN: %19s", text) == 1) sn = text;
        } else if (d.starts_with("NM:")) {
            nm = std::string(d.substr(3));
        } else {
            return 0;
        }
        break;
    }
    case VQ_COMM_SERIAL_CONTROLLER:
        if (kWin95Build) return 0; // no serial-line controller in the Windows 95 build
        if (!parseSerialDescriptor(descriptor, line)) return 0;
        break;
    default:
        return 0;
    }

    if (commType == VQ_COMM_CARD) {
        // Asking again for a card with the same type, number and name returns the existing device.
        // No count of callers is kept, so a single destroy ends it for all of them.
        for (uint32_t h : ctx->controllers) {
            auto c = findDevice(*ctx, h);
            if (c && c->commType == VQ_COMM_CARD && c->productType == productType &&
                c->cardNumber == cardNumber && c->name == n)
                return h;
        }
    }

    auto d = std::make_shared<Device>();
    d->productClass = VQ_CLASS_CONTROLLER;
    d->productType = productType;
    d->commType = commType;
    d->name = n;
    std::string address;
    if (commType == VQ_COMM_SERIAL || commType == VQ_COMM_ETHERNET) {
        uint32_t error = 0;
        // Fills in `serverIndex` and `address`, which destroyDevice() needs later to release the
        // controller.
        if (!ethernetClient()->createController(ip, nm, sn, dip, d->serverIndex, address, error)) {
            char text[1025] = {};
            if (!ethernetClient()->errorMessage(error & 0xFFFF, text, 1024)) {
                // No server to give its text: say why it could not be reached.
                const std::string why = ethernetClient()->failureText();
                std::snprintf(text, sizeof text, "%s", why.c_str());
            }
            // The caller gets only 0, so the reason for the failure reaches the user through this
            // box.
            dialogs::MessageBoxRequest box;
            box.title = "TCPIP CreateController Failed";
            box.text = text;
            box.icon = dialogs::Icon::Critical;
            dialogs::messageBox(box);
            return 0;
        }
        // Cut to the width of the descriptor field in the table file, from which the controller is
        // created again on reading.
        d->descriptor = std::string(descriptor, strnlen(descriptor, kDescriptorSize));
        d->address = address;
    } else if (commType == VQ_COMM_CARD) {
        d->cardNumber = cardNumber;
    } else if (commType == VQ_COMM_SERIAL_CONTROLLER) {
        // One link per process: a second serial-line controller finds the link taken.
        if (SerialControllerOpen(line.port.c_str(), line.baud, line.parity, line.dataBits,
                                 line.stopBits, &postSerialControllerMessage) != 0)
            return 0;
        SerialControllerStartReader();
    }
    // Limits the axes VQCreateSercosAxis may add, and is copied to each group made on this
    // controller.
    d->capacity = kAxisCapacity;
    uint32_t h = insertDevice(*ctx, std::move(d), ctx->controllers);
    if (!h) {
        // The link is open but no device exists through which it could be closed later, so it has
        // to be closed here.
        if (commType == VQ_COMM_SERIAL_CONTROLLER) SerialControllerClose();
        return 0;
    }
    // Announced only once the device can be found by its handle.
    if (commType == VQ_COMM_SERIAL || commType == VQ_COMM_ETHERNET)
        ethernetControllerCreated(address);
    return h;
}

// Group names are unique across the context: a name already in use returns the existing group,
// whichever controller it belongs to, and makes nothing new.
VQHANDLE VQCreateControllerGroup(const char* name, VQHANDLE controller) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    if (!name || !*name) return 0;
    auto c = findDevice(*ctx, controller);
    if (!c || c->productClass != VQ_CLASS_CONTROLLER) return 0;
    std::string n = cutName(name);
    if (!isPrintableName(n)) return 0;
    for (uint32_t h : ctx->groups)
        if (auto g = findDevice(*ctx, h); g && g->name == n) return h;
    auto d = std::make_shared<Device>();
    d->productClass = VQ_CLASS_GROUP;
    d->productType = VQ_PRODUCT_CONTROLLER;
    d->commType = VQ_COMM_SERCOS;
    d->name = n;
    d->controller = controller;
    d->capacity = c->capacity;
    return insertDevice(*ctx, std::move(d), ctx->groups);
}

// Destroying a controller also destroys its axes and groups, so handles the caller holds for those
// stop working too.
VQApiErrorCode VQDestroyDevice(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!findDevice(*ctx, device)) return VQ_ERROR_PARAMETER;
    return destroyDevice(*ctx, device);
}

// Membership is recorded on both sides, in the axis's `group` and in the group's `axes`, and the
// two must change together. An axis can be in one group at a time, and only in a group of its own
// controller.
VQApiErrorCode VQAddAxisToGroup(VQHANDLE group, VQHANDLE axis) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto g = findDevice(*ctx, group);
    if (!g) return VQ_ERROR_PARAMETER;
    if (g->productClass != VQ_CLASS_GROUP) return VQ_ERROR_INVALID_TYPE;
    auto a = findDevice(*ctx, axis);
    if (!a) return VQ_ERROR_PARAMETER;
    if (a->productClass != VQ_CLASS_AXIS || a->commType != VQ_COMM_SERCOS ||
        a->controller != g->controller)
        return VQ_ERROR_INVALID_TYPE;
    if (std::find(g->axes.begin(), g->axes.end(), axis) != g->axes.end())
        return VQ_ERROR_ALREADY_IN_GROUP;
    // The axis is in some other group and must be removed from that one first.
    if (a->group != 0) return VQ_ERROR_ALREADY_IN_GROUP;
    if (g->axes.size() >= g->capacity) return VQ_ERROR_GROUP_FULL;
    a->group = group;
    g->axes.push_back(axis);
    return VQ_SUCCESS;
}

// Undoes both halves of VQAddAxisToGroup. An axis that is not in this group is reported, and its
// link to any other group stays as it is.
VQApiErrorCode VQRemoveAxisFromGroup(VQHANDLE group, VQHANDLE axis) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto g = findDevice(*ctx, group);
    if (!g) return VQ_ERROR_PARAMETER;
    if (g->productClass != VQ_CLASS_GROUP) return VQ_ERROR_INVALID_TYPE;
    auto a = findDevice(*ctx, axis);
    if (!a) return VQ_ERROR_PARAMETER;
    if (a->productClass != VQ_CLASS_AXIS) return VQ_ERROR_INVALID_TYPE;
    auto it = std::find(g->axes.begin(), g->axes.end(), axis);
    if (it == g->axes.end()) return VQ_ERROR_DEVICE_NOT_FOUND;
    g->axes.erase(it);
    a->group = 0;
    return VQ_SUCCESS;
}

// Kind 0 walks all devices, 1 axes, 2 groups and 3 controllers. A parent narrows kind 1 to the
// axes of a controller or group and kind 2 to the groups of a controller; kinds 0 and 3 ignore it.
// The new iterator stands before the first device.
VQITERATOR VQCreateDeviceIterator(int32_t kind, VQHANDLE parent) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    if (kind < 0 || kind > 3) return 0;
    auto it = std::make_shared<Iterator>();
    it->context = ctx->handle;
    it->kind = kind;
    if (kind == 1 && parent) {
        auto p = findDevice(*ctx, parent);
        if (!p || (p->productClass != VQ_CLASS_CONTROLLER && p->productClass != VQ_CLASS_GROUP))
            return 0;
        it->parent = parent;
        // step() compares this count with the current one to notice that axes were added or
        // removed.
        it->countAtCreation = static_cast<uint16_t>(p->axes.size());
        it->index = -1;
    } else if (kind == 2 && parent) {
        auto p = findDevice(*ctx, parent);
        if (!p || p->productClass != VQ_CLASS_CONTROLLER) return 0;
        it->parent = parent;
    }
    return iteratorTable().insert(std::move(it));
}

VQApiErrorCode VQDestroyDeviceIterator(VQITERATOR iterator) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto it = iteratorTable().lookup(iterator);
    // An iterator can be destroyed only while the context that made it is current.
    if (!it || it->context != ctx->handle) return VQ_ERROR_PARAMETER;
    iteratorTable().erase(iterator);
    return VQ_SUCCESS;
}

} // extern "C"

namespace {

// Builds the handles of a list walk from the lists as they are now. Kind 0 gives controllers, then
// groups, then axes.
std::vector<uint32_t> walkSequence(Context& ctx, const Iterator& it) {
    std::vector<uint32_t> seq;
    switch (it.kind) {
    case 0:
        seq = ctx.controllers;
        seq.insert(seq.end(), ctx.groups.begin(), ctx.groups.end());
        seq.insert(seq.end(), ctx.axes.begin(), ctx.axes.end());
        break;
    case 1:
        seq = ctx.axes;
        break;
    case 2:
        for (uint32_t g : ctx.groups) {
            if (it.parent) {
                auto gd = findDevice(ctx, g);
                if (!gd || gd->controller != it.parent) continue;
            }
            seq.push_back(g);
        }
        break;
    case 3:
        seq = ctx.controllers;
        break;
    }
    return seq;
}

// Moves the cursor one place and returns the device there, or 0 at either end. The modes differ on
// turning round. With devices A and B, two steps forward and one back give A, B, B in a list walk,
// whose cursor lies between devices, but A, B, A in an array walk, whose index lies on one.
uint32_t step(VQITERATOR iterator, bool forward) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto it = iteratorTable().lookup(iterator);
    if (!it || it->context != ctx->handle) return 0;
    if (it->kind == 1 && it->parent) {
        auto p = findDevice(*ctx, it->parent);
        if (!p) return 0;
        const int count = static_cast<int>(p->axes.size());
        // While the count differs from the one at creation, the walk returns 0 in both directions.
        if (count != it->countAtCreation) return 0;
        if (forward) {
            // The index stops at `count` however often Next is called, so the first step back from
            // the end gives the last axis.
            if (it->index >= count) return 0;
            ++it->index;
            return it->index < count ? p->axes[it->index] : 0;
        }
        if (it->index < 0) return 0;
        --it->index;
        return it->index >= 0 ? p->axes[it->index] : 0;
    }
    auto seq = walkSequence(*ctx, *it);
    // Devices may have been destroyed since the last step, so the cursor is first brought back
    // inside the shorter sequence.
    if (it->position > seq.size()) it->position = seq.size();
    if (forward) {
        if (it->position >= seq.size()) return 0;
        return seq[it->position++];
    }
    if (it->position == 0) return 0;
    return seq[--it->position];
}

} // namespace

extern "C" {

// A result of 0 can mean the end of the walk, a bad iterator or no current context; the caller
// cannot tell them apart.
VQHANDLE VQGetNextDevice(VQITERATOR iterator) { return step(iterator, true); }
VQHANDLE VQGetPrevDevice(VQITERATOR iterator) { return step(iterator, false); }

int32_t VQGetDeviceProductClass(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    return d ? d->productClass : 0;
}

int32_t VQGetDeviceProductType(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    return d ? d->productType : 0;
}

int32_t VQGetDeviceCommType(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    return d ? d->commType : 0;
}

// A controller is its own answer. A group or SERCOS axis gives its stored handle if that still
// finds a device, and a serial axis gives 0.
VQHANDLE VQGetAxisController(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    if (!d) return 0;
    if (d->productClass == VQ_CLASS_CONTROLLER) return device;
    if (d->productClass == VQ_CLASS_GROUP ||
        (d->productClass == VQ_CLASS_AXIS && d->commType == VQ_COMM_SERCOS))
        return findDevice(*ctx, d->controller) ? d->controller : 0;
    return 0;
}

VQApiErrorCode VQGetDeviceCommPort(VQHANDLE device, char* buffer, int32_t length) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!buffer || length < 1) return VQ_ERROR_PARAMETER;
    auto d = findDevice(*ctx, device);
    if (!d) return VQ_ERROR_PARAMETER;
    // A device without a serial port thus returns success with an empty string, not an error.
    buffer[0] = 0;
    if (d->productClass == VQ_CLASS_AXIS &&
        (d->commType == VQ_COMM_SERIAL || d->commType == VQ_COMM_SERIAL_MULTI))
        copyBounded(buffer, static_cast<size_t>(length), d->port);
    return VQ_SUCCESS;
}

VQApiErrorCode VQGetDeviceName(VQHANDLE device, char* buffer, int32_t length) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto d = findDevice(*ctx, device);
    if (!d || !buffer || length < 1) return VQ_ERROR_PARAMETER;
    copyBounded(buffer, static_cast<size_t>(length), d->name);
    // The terminating zero needs a place as well: a name of 8 characters succeeds with a length of
    // 9 and is reported as too small with 8.
    return d->name.size() < static_cast<size_t>(length) ? VQ_SUCCESS : VQ_ERROR_BUFFER_TOO_SMALL;
}

// Cards are numbered 1 to 4 at creation, so 0 can only mean that there is no card number to give.
int16_t VQGetControllerID(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    if (!d || d->productClass != VQ_CLASS_CONTROLLER || d->commType != VQ_COMM_CARD) return 0;
    return d->cardNumber;
}

int16_t VQGetMaxControllerAxis(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return 0;
    auto d = findDevice(*ctx, device);
    if (!d) return 0;
    // Everything that is not a controller counts as one axis, groups included.
    return d->productClass == VQ_CLASS_CONTROLLER ? static_cast<int16_t>(d->capacity) : 1;
}

// Stores the settings in the record and passes the baud rate to the product's own function if
// there is one. The open port is not touched here, which is why the table reader sets the line
// itself after this call.
VQApiErrorCode VQDeviceSetCommProperties(VQHANDLE device, int16_t baud, int16_t dataBits,
                                         int16_t parity, int16_t stopBits) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto d = findDevice(*ctx, device);
    if (!d) return VQ_ERROR_PARAMETER;
    if (d->commType != VQ_COMM_SERIAL && d->commType != VQ_COMM_SERIAL_MULTI)
        return VQ_ERROR_NOT_IMPLEMENTED;
    // VQ_COMM_SERIAL is also a controller's type, so the test above does not keep controllers out.
    if (d->productClass == VQ_CLASS_CONTROLLER) return VQ_ERROR_NOT_IMPLEMENTED;
    // Rates above 32767 arrive as negative numbers and the cast restores them: -27136 is stored as
    // 38400.
    d->baud = static_cast<uint16_t>(baud);
    d->dataBits = static_cast<uint16_t>(dataBits);
    d->parity = static_cast<uint16_t>(parity);
    d->stopBits = static_cast<uint16_t>(stopBits);
    auto fn = reinterpret_cast<VQIPSetBaudRateFn>(getProductProc(*ctx, d->productType, "VQIPSetBaudRate"));
    // A product without this function is no error; the stored values are enough.
    if (!fn) return VQ_SUCCESS;
    return fn(ctx->handle, device, static_cast<int32_t>(baud));
}

// Hands back the stored values as signed 16-bit numbers, so 38400 comes out as -27136 and the
// caller must read it as unsigned. All four pointers are required, and none is written unless
// every check passes.
VQApiErrorCode VQDeviceGetCommProperties(VQHANDLE device, int16_t* baud, int16_t* dataBits,
                                         int16_t* parity, int16_t* stopBits) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto d = findDevice(*ctx, device);
    if (!d) return VQ_ERROR_PARAMETER;
    if (d->commType != VQ_COMM_SERIAL && d->commType != VQ_COMM_SERIAL_MULTI)
        return VQ_ERROR_NOT_IMPLEMENTED;
    if (d->productClass == VQ_CLASS_CONTROLLER) return VQ_ERROR_NOT_IMPLEMENTED;
    if (!baud || !dataBits || !parity || !stopBits) return VQ_ERROR_PARAMETER;
    *baud = static_cast<int16_t>(d->baud);
    *dataBits = static_cast<int16_t>(d->dataBits);
    *parity = static_cast<int16_t>(d->parity);
    *stopBits = static_cast<int16_t>(d->stopBits);
    return VQ_SUCCESS;
}

// Body of the four calls below: they check the context and the handle, and ignore the value
// passed.
static VQApiErrorCode noEffect(VQHANDLE device) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    return findDevice(*ctx, device) ? VQ_SUCCESS : VQ_ERROR_PARAMETER;
}

VQApiErrorCode VQDeviceSetCheckSum(VQHANDLE device, int32_t) { return noEffect(device); }
VQApiErrorCode VQDeviceSetEcho(VQHANDLE device, int32_t) { return noEffect(device); }
VQApiErrorCode VQDeviceSetPrompt(VQHANDLE device, int32_t) { return noEffect(device); }
VQApiErrorCode VQDeviceSetErrorMsgSuspend(VQHANDLE device, int32_t) { return noEffect(device); }

} // extern "C"
