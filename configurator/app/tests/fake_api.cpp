/*
 * Answers device API calls from memory, so the shell can run against a device list, replies and
 * results that a test sets. The constructor fills a table of functions with lambdas that capture
 * nothing and reach the object's state through gFake, so the object must outlive the calls made on
 * it. Handles come from nextHandle, and the devices map they index feeds the lookups, the iterator
 * and the create and destroy calls. Calls that are logged are logged before they act, so failed
 * ones show up too.
 */
#include "fake_api.h"

#include <cerrno>
#include <cstring>

namespace tunedeck::configurator::test {

namespace {
// One FakeApi at a time: a second would take this pointer over, and the end of either would clear
// it for both.
FakeApi* gFake = nullptr;

void copy(const std::string& s, char* buf, int32_t len) {
    if (len <= 0) return;
    // strncpy leaves a string it cuts without a terminator, so the last byte is set separately:
    // with len 4, "COM1" arrives as "COM".
    std::strncpy(buf, s.c_str(), static_cast<size_t>(len - 1));
    buf[len - 1] = 0;
}
} // namespace

FakeApi& fakeApi() { return *gFake; }

std::vector<VQHANDLE> FakeApi::order() const {
    // Controllers first, then axes; each newest (highest handle) first.
    std::vector<VQHANDLE> out;
    // Pass 0 takes type 3 and pass 1 the rest: handles 500 (type 3), 501 (type 1) and 502 (type 3)
    // come out as 502, 500, 501.
    for (int pass = 0; pass < 2; ++pass)
        for (auto it = devices.rbegin(); it != devices.rend(); ++it)
            if ((it->second.productType == 3) == (pass == 0)) out.push_back(it->first);
    return out;
}

FakeApi::FakeApi() {
    gFake = this;
    api_.VQInitialize = [] {
        gFake->calls.push_back("VQInitialize");
        return gFake->initializeResult;
    };
    // nextHandle keeps counting, so later devices get new handles; the empty list lets
    // VQReadDeviceFile load a table again.
    api_.VQTerminate = []() -> VQApiErrorCode {
        gFake->calls.push_back("VQTerminate");
        // The device API's list is emptied.
        gFake->devices.clear();
        return 0;
    };
    api_.VQGetDeviceProductType = [](VQHANDLE d) -> int32_t {
        // find, unlike operator[], does not add an unknown handle to the list.
        auto it = gFake->devices.find(d);
        return it == gFake->devices.end() ? 0 : it->second.productType;
    };
    api_.VQGetDeviceCommPort = [](VQHANDLE d, char* buf, int32_t len) -> VQApiErrorCode {
        copy(gFake->devices[d].port, buf, len);
        return 0;
    };
    api_.VQDeviceGetCommProperties = [](VQHANDLE d, int16_t* baud, int16_t* db, int16_t* p,
                                        int16_t* sb) -> VQApiErrorCode {
        *baud = gFake->devices[d].baud;
        *db = 8, *p = 0, *sb = 1;
        return 0;
    };
    api_.VQGetAxisController = [](VQHANDLE d) -> VQHANDLE { return gFake->devices[d].controller; };
    api_.VQGetDeviceName = [](VQHANDLE d, char* buf, int32_t len) -> VQApiErrorCode {
        copy(gFake->devices[d].name, buf, len);
        return 0;
    };
    api_.VQAsyncEnableMessages = [](int32_t f) -> VQApiErrorCode {
        gFake->calls.push_back("VQAsyncEnableMessages(" + std::to_string(f) + ")");
        return 0;
    };
    api_.VQAsyncSetHandler = [](VQHWND) -> VQApiErrorCode {
        gFake->calls.push_back("VQAsyncSetHandler");
        return 0;
    };
    api_.VQMCGetNumControllers = [](int16_t* n) -> VQApiErrorCode {
        gFake->calls.push_back("VQMCGetNumControllers");
        *n = gFake->cards;
        return 0;
    };
    api_.VQTCPGetNumDevices = [](int16_t* n) -> VQApiErrorCode {
        gFake->calls.push_back("VQTCPGetNumDevices");
        *n = 0;
        return 0;
    };
    api_.VQWriteDeviceFile = [](const char* path) -> VQApiErrorCode {
        gFake->calls.push_back(std::string("VQWriteDeviceFile(") + path + ")");
        // errno is touched only when the write is set to fail and a value was given for it.
        if (gFake->writeResult != 0 && gFake->writeErrno != 0) errno = gFake->writeErrno;
        return gFake->writeResult;
    };
    api_.VQDestroyDevice = [](VQHANDLE d) -> VQApiErrorCode {
        gFake->calls.push_back("VQDestroyDevice(" + std::to_string(d) + ")");
        // Axes of a destroyed controller stay in the list and keep its handle.
        gFake->devices.erase(d);
        return 0;
    };
    api_.VQCreateController = [](int32_t type, const char* name, int32_t, int16_t,
                                 const char* address) -> VQHANDLE {
        gFake->calls.push_back(std::string("VQCreateController(") + name + "," + address + ")");
        VQHANDLE h = gFake->nextHandle++;
        gFake->devices[h] = FakeDevice{type, name, {}, 0, 0};
        return h;
    };
    api_.VQCreateSercosAxis = [](int32_t type, const char* name, VQHANDLE c) -> VQHANDLE {
        gFake->calls.push_back(std::string("VQCreateSercosAxis(") + name + ")");
        VQHANDLE h = gFake->nextHandle++;
        gFake->devices[h] = FakeDevice{type, name, {}, 0, c};
        return h;
    };
    api_.VQExecuteCmdResponse = [](VQHANDLE, const char* cmd, char* buf, int32_t len) -> VQApiErrorCode {
        gFake->commands.push_back(cmd);
        auto it = gFake->replies.find(cmd);
        // A command without an entry in replies fails and leaves buf as it was.
        if (it == gFake->replies.end()) return 1;
        copy(it->second, buf, len);
        return 0;
    };
    installDeviceListCalls(api_);
    api_.VQExecuteCmd = [](VQHANDLE, const char* cmd) -> VQApiErrorCode {
        gFake->commands.push_back(cmd);
        // Only the presence of an entry counts here; its text, even if empty, is not used.
        return gFake->replies.count(cmd) ? 0 : 1;
    };
}

namespace {
std::vector<VQHANDLE> gIteration;
size_t gIterationAt = 0;

VQHANDLE addDevice(const FakeDevice& d) {
    VQHANDLE h = gFake->nextHandle++;
    gFake->devices[h] = d;
    return h;
}
} // namespace

void installDeviceListCalls(VqApi& a) {
    a.VQCreateDeviceIterator = [](int32_t, VQHANDLE) -> VQITERATOR {
        // The walk runs over a snapshot, so destroying a device on the way does not disturb it.
        // There is one shared position, so a new iterator restarts the walk.
        gIteration = gFake->order();
        gIterationAt = 0;
        return 1;
    };
    a.VQGetNextDevice = [](VQITERATOR) -> VQHANDLE {
        return gIterationAt < gIteration.size() ? gIteration[gIterationAt++] : 0;
    };
    a.VQDestroyDeviceIterator = [](VQITERATOR) -> VQApiErrorCode { return 0; };
    a.VQGetDeviceProductClass = [](VQHANDLE d) -> int32_t {
        auto it = gFake->devices.find(d);
        if (it == gFake->devices.end()) return 0;
        // Types 1 and 2 both report class 1.
        return it->second.productType == 3 ? 3 : 1;
    };
    a.VQReadDeviceFile = [](const char* path) -> VQApiErrorCode {
        gFake->calls.push_back(std::string("VQReadDeviceFile(") + path + ")");
        auto it = gFake->tables.find(path);
        // A table loads only into an empty list; otherwise nothing is created.
        if (it == gFake->tables.end() || !gFake->devices.empty()) return 1;
        // Axes name their controller by its place in the table (1-based) until created.
        std::vector<VQHANDLE> created;
        for (auto d : it->second) {
            // d is a copy, so the table keeps its places for another load. A controller must
            // precede its axes: if the first entry got handle 500, an axis with controller 1 gets
            // 500, while a place not yet created makes at() throw.
            if (d.controller != 0) d.controller = created.at(d.controller - 1);
            created.push_back(addDevice(d));
        }
        return 0;
    };
    a.VQCreateSerialAxis = [](int32_t type, const char* name, int32_t, const char* port) -> VQHANDLE {
        gFake->calls.push_back(std::string("VQCreateSerialAxis(") + name + "," + port + ")");
        return addDevice(FakeDevice{type, name, port, 9600, 0});
    };
    a.VQDeviceSetCommProperties = [](VQHANDLE d, int16_t baud, int16_t, int16_t, int16_t) -> VQApiErrorCode {
        // Only the baud rate is kept; VQDeviceGetCommProperties reports the other three as fixed
        // values.
        gFake->devices[d].baud = baud;
        return 0;
    };
}

FakeApi::~FakeApi() { gFake = nullptr; }

} // namespace tunedeck::configurator::test
