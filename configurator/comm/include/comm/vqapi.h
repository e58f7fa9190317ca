// The configuration program's binding of the device API library.
//
// The program binds libvqapi32.so by name when it first needs it, and finds every export
// by name. A missing library is not fatal: the serial road never needs it (a missing
// library answers "no SERCOS axis" to the product-type test), and every controller-road
// call then fails with VQ_ERROR_NOT_INSTALLED, its device message saying why the library
// could not be bound. Tests install their own binding (an in-process controller) with
// ScopedVqApi.
#pragma once

#include "vqapi32.h"

#include <functional>
#include <string>

namespace tunedeck::configurator {

// Every export of the device API, by name.
#define TUNEDECK_VQAPI_EXPORTS(X)                                                          \
    X(VQInitialize) X(VQTerminate) X(VQExecuteCmd) X(VQExecuteCmdResponse) X(VQGetFile)    \
    X(VQPutFile) X(VQAsyncGetHandler) X(VQAsyncSetHandler) X(VQCreateSerialAxis)           \
    X(VQCreateSercosAxis) X(VQCreateController) X(VQCreateControllerGroup)                 \
    X(VQDestroyDevice) X(VQAddAxisToGroup) X(VQRemoveAxisFromGroup)                        \
    X(VQCreateDeviceIterator) X(VQDestroyDeviceIterator) X(VQGetNextDevice)                \
    X(VQGetPrevDevice) X(VQGetDeviceProductClass) X(VQGetDeviceProductType)                \
    X(VQGetAxisController) X(VQGetDeviceCommType) X(VQGetDeviceCommPort)                   \
    X(VQGetDeviceName) X(VQGetControllerID) X(VQGetMaxControllerAxis)                      \
    X(VQDeviceSetCommProperties) X(VQDeviceSetCheckSum) X(VQDeviceSetEcho)                 \
    X(VQDeviceSetPrompt) X(VQDeviceSetErrorMsgSuspend) X(VQWriteDeviceFile)                \
    X(VQReadDeviceFile) X(VQVariableDriveGetLongValue) X(VQVariableControllerGetLongValue) \
    X(VQVariableDriveGetDblValue) X(VQVariableControllerGetDblValue)                       \
    X(VQVariableDriveGetStringValue) X(VQVariableControllerGetStringValue)                 \
    X(VQVariableDriveSetLongValue) X(VQVariableControllerSetLongValue)                     \
    X(VQVariableDriveSetDblValue) X(VQVariableControllerSetDblValue)                       \
    X(VQVariableDriveSetStringValue) X(VQVariableControllerSetStringValue)                 \
    X(VQErrorGetMessage) X(VQErrorGetDeviceMessage) X(VQErrorGetOriginalDeviceMessage)     \
    X(VQAsyncGetMessage) X(VQAsyncEnableMessages) X(VQMCSetVin) X(VQMCGetVin)              \
    X(VQMCGetVout) X(VQMCGetDin) X(VQMCGetDout) X(VQMCGetMCDouble) X(VQMCGetMCInteger)     \
    X(VQMCSetHostInteger) X(VQMCGetHostInteger) X(VQMCSetHostDouble) X(VQMCGetHostDouble)  \
    X(VQMCGetAxisData) X(VQIExecuteCmd) X(VQIExecuteCmdResponse) X(VQMCGetNumControllers)  \
    X(VQDeviceGetCommProperties) X(VQResetProtocol) X(VQFormatMessage)                     \
    X(VQTCPRefreshDevices) X(VQTCPGetDeviceInformation) X(VQTCPGetNumDevices)              \
    X(VQCreateSerialAxisEx) X(VQAddToEthernetTable) X(VQMCSendPipeModeData) X(VQSetWaitHook)

// The exports that talk to a device (their calls may wait for the far end). The binding the
// program uses (vqApi()) goes through the communication layer's gap between exchanges
// (exchangeGap, comm/idle.h) before each of them, as the serial line's commands do: inside a
// poll pass the user's input held during the last call gets its turn there, between two calls,
// and may end the pass (an exception, thrown before the library is entered).
#define TUNEDECK_VQAPI_TALKING(X)                                                          \
    X(VQExecuteCmd) X(VQExecuteCmdResponse) X(VQGetFile) X(VQPutFile) X(VQWriteDeviceFile)  \
    X(VQReadDeviceFile) X(VQVariableDriveGetLongValue) X(VQVariableControllerGetLongValue) \
    X(VQVariableDriveGetDblValue) X(VQVariableControllerGetDblValue)                       \
    X(VQVariableDriveGetStringValue) X(VQVariableControllerGetStringValue)                 \
    X(VQVariableDriveSetLongValue) X(VQVariableControllerSetLongValue)                     \
    X(VQVariableDriveSetDblValue) X(VQVariableControllerSetDblValue)                       \
    X(VQVariableDriveSetStringValue) X(VQVariableControllerSetStringValue) X(VQMCSetVin)   \
    X(VQMCGetVin) X(VQMCGetVout) X(VQMCGetDin) X(VQMCGetDout) X(VQMCGetMCDouble)           \
    X(VQMCGetMCInteger) X(VQMCSetHostInteger) X(VQMCGetHostInteger) X(VQMCSetHostDouble)   \
    X(VQMCGetHostDouble) X(VQMCGetAxisData) X(VQIExecuteCmd) X(VQIExecuteCmdResponse)      \
    X(VQTCPRefreshDevices) X(VQTCPGetDeviceInformation) X(VQTCPGetNumDevices)              \
    X(VQMCSendPipeModeData)

// Function pointers of the exports; a null one is an export the binding lacks.
struct VqApi {
#define TUNEDECK_VQAPI_MEMBER(name) decltype(&::name) name = nullptr;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_VQAPI_MEMBER)
#undef TUNEDECK_VQAPI_MEMBER
};

// The binding in use: the installed one, else the library, loaded at the first call
// (libvqapi32.so beside the program, then on the library path). Its members are null when
// the library could not be loaded.
const VqApi& vqApi();

// Why the library is not bound ("" when it is, or when a test binding is installed).
std::string vqApiLoadError();

// The program's part in the waits of the device API's calls (VQSetWaitHook): `hook` gets
// VQ_WAIT_BEGIN, VQ_WAIT_SERVE (every few milliseconds) and VQ_WAIT_END of each call that
// waits for the far end, on the calling thread (context/waits.h installs the screen kit's:
// the windows paint while user input is held). Empty: none. It reaches every binding that
// has the export: the library when it is loaded, a binding when it is installed.
void setDeviceApiWaitHook(std::function<void(int32_t phase)> hook);

// Installs a binding for the life of the object (tests; a program embedding its own
// device API), the device API wait hook set in it when it has the export. Not thread-safe:
// the program talks to devices from one thread.
class ScopedVqApi {
public:
    explicit ScopedVqApi(const VqApi& api);
    ~ScopedVqApi();
    ScopedVqApi(const ScopedVqApi&) = delete;
    ScopedVqApi& operator=(const ScopedVqApi&) = delete;

private:
    const VqApi* previous_;
};

} // namespace tunedeck::configurator
