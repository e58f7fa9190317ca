/*
 * Test double for the device API: a table of functions that answer from in-memory devices and
 * scripted replies instead of hardware. Many entries also log their call as text, so a test can
 * check which calls were made and in what order. The entries reach their data through one
 * file-level pointer, set by the constructor and cleared by the destructor, so a FakeApi must be
 * alive whenever the table is used.
 */
#include "fake_api.h"

#include <cstring>

namespace tunedeck::configurator::test {

namespace {
// The lambdas in the table capture nothing, so this pointer is their only way to the instance. The
// instance built last is the one they use.
FakeApi* gFake = nullptr;

// Cuts the text to fit and always ends it with a zero: "COM10" with len 5 arrives as "COM1". A len
// of zero or less leaves buf untouched.
void copy(const std::string& s, char* buf, int32_t len) {
    if (len <= 0) return;
    std::strncpy(buf, s.c_str(), static_cast<size_t>(len - 1));
    buf[len - 1] = 0;
}
} // namespace

FakeApi& fakeApi() { return *gFake; }

FakeApi::FakeApi() {
    gFake = this;
    api_.VQInitialize = [] {
        gFake->calls.push_back("VQInitialize");
        return gFake->initializeResult;
    };
    api_.VQTerminate = []() -> VQApiErrorCode {
        gFake->calls.push_back("VQTerminate");
        return 0;
    };
    api_.VQGetDeviceProductType = [](VQHANDLE d) -> int32_t {
        // Uses find so that asking about an unknown handle yields 0 without adding a device; the
        // getters that index with [] create an empty entry instead.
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
        return gFake->writeResult;
    };
    api_.VQDestroyDevice = [](VQHANDLE d) -> VQApiErrorCode {
        gFake->calls.push_back("VQDestroyDevice(" + std::to_string(d) + ")");
        // From here on the product type of this handle reads as 0.
        gFake->devices.erase(d);
        return 0;
    };
    api_.VQCreateController = [](int32_t type, const char* name, int32_t, int16_t,
                                 const char* address) -> VQHANDLE {
        gFake->calls.push_back(std::string("VQCreateController(") + name + "," + address + ")");
        // Handles count upwards, so creating a device after a destroy does not hand out the old
        // number again.
        VQHANDLE h = gFake->nextHandle++;
        gFake->devices[h] = FakeDevice{type, name, {}, 0, 0};
        return h;
    };
    api_.VQCreateSercosAxis = [](int32_t type, const char* name, VQHANDLE c) -> VQHANDLE {
        gFake->calls.push_back(std::string("VQCreateSercosAxis(") + name + ")");
        VQHANDLE h = gFake->nextHandle++;
        // Keeps the controller handle c, which VQGetAxisController later returns for this axis; a
        // controller itself stores 0 there.
        gFake->devices[h] = FakeDevice{type, name, {}, 0, c};
        return h;
    };
    api_.VQExecuteCmdResponse = [](VQHANDLE, const char* cmd, char* buf, int32_t len) -> VQApiErrorCode {
        // Logged before the lookup, so commands with no scripted reply show up too. Those return 1
        // and leave buf as it was.
        gFake->commands.push_back(cmd);
        auto it = gFake->replies.find(cmd);
        if (it == gFake->replies.end()) return 1;
        copy(it->second, buf, len);
        return 0;
    };
    api_.VQExecuteCmd = [](VQHANDLE, const char* cmd) -> VQApiErrorCode {
        gFake->commands.push_back(cmd);
        // Shares the replies table: any entry for the command, even an empty text, means success.
        return gFake->replies.count(cmd) ? 0 : 1;
    };
}

FakeApi::~FakeApi() { gFake = nullptr; }

} // namespace tunedeck::configurator::test
