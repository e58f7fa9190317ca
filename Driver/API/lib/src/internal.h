// Inner state of the device API library: contexts, device records, the context list lock,
// and the helpers the export files share.
#pragma once

#include "vqapi32.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"
#include "vqapi/serial_axis.h"
#include "vqapi/serial_controller.h"

#include "platform/dynlib.h"
#include "platform/handles.h"
#include "platform/serial.h"
#include "platform/winmsg.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::vqapi {

static_assert(kErrTimeout == VQ_ERROR_TIMEOUT);
inline constexpr uint32_t kDeviceErrorBit = 0x800000;

// The Windows 95 build (libvqapi32_95.so) is these sources compiled with VQAPI_WIN95=1: the
// cards through the Windows 95 card library, no table shared between processes, no settings
// read at start, no serial-line controller.
#ifndef VQAPI_WIN95
#define VQAPI_WIN95 0
#endif
inline constexpr bool kWin95Build = VQAPI_WIN95 != 0;
// The time-out the public exports pass with every command and file transfer.
inline constexpr uint32_t kExportTimeout = kWin95Build ? 1000u : VQ_COMMAND_TIMEOUT;

// Handle table tags: device handles, iterators and contexts each have their own, so a
// handle of one kind given where another is expected is refused.
inline constexpr unsigned kDeviceTag = 4;
inline constexpr unsigned kIteratorTag = 5;
inline constexpr unsigned kContextTag = 6;

inline constexpr size_t kNameSize = 256;      // name field; 254 characters kept
inline constexpr size_t kMaxName = 254;
inline constexpr size_t kDescriptorSize = 32;
inline constexpr uint16_t kAxisCapacity = 32;
inline constexpr size_t kDeviceTextSize = 512;

struct Device {
    uint32_t handle = 0;
    uint32_t context = 0; // the owning context's handle
    uint32_t id = 0;
    int32_t productClass = 0;
    int32_t productType = 0;
    int32_t commType = 0;
    std::string name;

    // serial axis
    std::string port; // "COMn"
    uint8_t comNumber = 0;
    uint16_t baud = 0, dataBits = 0, parity = 0, stopBits = 0;
    std::unique_ptr<SerialAxisLine> line; // every serial axis has one; closed until opened

    // SERCOS axis and group
    uint32_t controller = 0;
    uint32_t group = 0;

    // controller and group
    uint16_t capacity = 0;
    std::vector<uint32_t> axes; // in order of creation / addition
    int16_t cardNumber = 0;     // comm type 4
    int32_t serverIndex = 0;    // comm types 1 and 5
    std::string descriptor;     // at most 32 bytes
    std::string address;        // comm types 1 and 5: the address the server gave
};

struct Context {
    uint32_t handle = 0;
    winmsg::HWND hidden = 0;
    winmsg::HWND handler = 0;
    // Newest first, as the original's insertion at the list head gives.
    std::vector<uint32_t> axes, controllers, groups;
    std::array<dynlib::Library, 5> productLibs;
    uint32_t lastDeviceErrorCode = 0;
    std::string lastDeviceErrorText; // parsed, at most 511 characters
    std::string lastRawReply;        // original device message, at most 511 characters
    uint32_t asyncEnable = 1;
    uint32_t cardControl = 0;
    uint32_t cardCount = 0;
    std::shared_ptr<CardLibrary> card;
};

// ---- module state ---------------------------------------------------------------------
handles::HandleTable<Device>& deviceTable();
handles::HandleTable<Context>& contextTable();

// ContextListLock: a test-and-set byte, taken by spinning for at most 9000 ms.
class ContextListLock {
public:
    bool acquire();
    bool acquireWithin(unsigned ms);
    void release();
};
ContextListLock& contextListLock();

// The current context (first of the list), taken under the lock; null when none.
std::shared_ptr<Context> currentContext();
// The same, giving up (null) when the list stays busy longer than `ms`: for threads that the
// list's holder may be waiting for.
std::shared_ptr<Context> currentContextWithin(unsigned ms);
// The context behind a handle given explicitly (VQIExecuteCmd*); null when unknown.
std::shared_ptr<Context> contextOf(uint32_t handle);

// A device of this context; null for 0, stale handles and devices of other contexts.
std::shared_ptr<Device> findDevice(const Context& ctx, uint32_t handle);

// Frees every device of the context (axes, groups, controllers) and its libraries.
void freeContextDevices(Context& ctx);
// Destroys one device as VQDestroyDevice does.
uint32_t destroyDevice(Context& ctx, uint32_t handle);

uint32_t resetWaitSeconds();
void setResetWaitSeconds(uint32_t s);

std::shared_ptr<CardLibrary> cardLibrary();
std::shared_ptr<EthernetClient> ethernetClient();

// The program's wait hook (VQSetWaitHook): called with VQ_WAIT_BEGIN, _SERVE, _END while a
// call waits; nothing when none is set.
void callWaitHook(int32_t phase);

// ---- product-table libraries ---------------------------------------------------------
uint32_t loadProductDll(Context& ctx, int index);
void* getProductProc(Context& ctx, int index, const char* name);
void releaseProductDlls(Context& ctx);

// ---- routing -------------------------------------------------------------------------
uint32_t executeCmdResponse(Context& ctx, uint32_t device, uint32_t timeout, const char* command,
                            char* reply, int32_t length);
// Line ends of a reply: up to two trailing CR/LF removed, inner LF CR pairs made CR LF.
void normalizeLineEnds(char* reply);

// ---- texts -----------------------------------------------------------------------------
// The library's own text for an id, or null.
const char* errorText(uint32_t id);
// Copies text into buffer of `size` bytes (size >= 1): at most size-1 characters and a NUL.
void copyBounded(char* buffer, size_t size, std::string_view text);
// The system's text for a system error code (strerror), "" for none.
std::string systemMessage(uint32_t code);

// ---- async ------------------------------------------------------------------------------
winmsg::LRESULT hiddenWindowProc(winmsg::HWND, winmsg::UINT, winmsg::WPARAM, winmsg::LPARAM);
#if VQAPI_WIN95
// The Windows 95 build's card library: the Windows 95 card library's entry points.
std::shared_ptr<CardLibrary> makeWin95CardLibrary();
// The Windows 95 build's hidden window: card messages come as the card library's blocks.
winmsg::LRESULT win95HiddenWindowProc(winmsg::HWND, winmsg::UINT, winmsg::WPARAM, winmsg::LPARAM);
// VQGetFile: the host file made (or emptied) before the transfer, and the path given to the
// card library; 0 or the export's error.
uint32_t win95PrepareGetFile(const char* hostPath, std::string& path);
#endif
// An Ethernet controller of this process with this address text was made or destroyed:
// the handler window is paired with (or loses) its "IP:" address in the shared table.
void ethernetControllerCreated(const std::string& address);
void ethernetControllerDestroyed(const std::string& address);
// VQTerminate: every slot of this process leaves the shared table.
void leaveEthernetTable();
// The serial-line controller's asynchronous message to the context's handler window.
void postSerialControllerMessage(const std::string& text, char type);
// An Ethernet controller's asynchronous message from the server ("IP:" and its address):
// posted to the handler window when forwarding is on and this process's handler is
// registered for that controller; shown in a box when this process has no handler window
// and the controller's row has a free slot, or when the post fails; else dropped.
void dispatchControllerMessage(const std::string& address, const std::string& text, char type);

// A name that can stand in a controller command: no control characters.
bool isPrintableName(std::string_view s);

} // namespace tunedeck::vqapi
