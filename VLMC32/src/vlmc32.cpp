// The card library's frame: the adapter table, open and close, the request pattern, and the
// exports that carry commands, files, the time-out, the reset and fast data.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "state.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc32 {

using namespace tunedeck::vlmc;

// The function-local static is built by the first call, and the language makes other threads
// arriving at that moment wait for it. The table lives in this one object, so the AdapterEntry
// pointers that validCard hands out keep pointing at their entries for the whole run.
Library& lib() {
    // Never destroyed: a program may end with event threads still running, which the
    // process exit ends with it.
    static Library* instance = new Library;
    return *instance;
}

// The new provider serves later opens only; connections already held by the table stay as they
// are. Setting an empty pointer makes the next currentProvider() install the folder provider.
void setDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
    std::lock_guard<std::mutex> g(lib().providerLock);
    lib().provider = std::move(provider);
}

// Picks the folder provider on first use if none was set, under the lock so that two threads
// cannot install two. The caller gets its own shared_ptr, which keeps the provider alive through a
// slow open or enumeration even if another one is set meanwhile.
std::shared_ptr<DeviceProvider> currentProvider() {
    std::lock_guard<std::mutex> g(lib().providerLock);
    if (!lib().provider) lib().provider = folderProvider();
    return lib().provider;
}

namespace {

void vtrace(const char* format, va_list ap) {
    // vsnprintf cuts a longer line to 1023 characters and the NUL.
    char line[1024];
    std::vsnprintf(line, sizeof line, format, ap);
    // The callers' formats end in a newline, which is taken off before the text goes to the log.
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    log::write(log::Level::Debug, "VLMC32", text);
}

} // namespace

void trace(const char* format, ...) {
    // Returns before va_start, so no va_list is left without its va_end. The caller's arguments
    // are still evaluated in this build.
    if constexpr (kNt4) return;
    va_list ap;
    va_start(ap, format);
    vtrace(format, ap);
    va_end(ap);
}

void traceAlways(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vtrace(format, ap);
    va_end(ap);
}

// Card numbers count from 1 and the table from 0, so card 1 is table[0]. A connection that was
// lost still counts as open here; request() is what tries to open it again. The device can be
// closed right after this check, in which case request() reports ERROR_INVALID_HANDLE.
AdapterEntry* validCard(int card) {
    if (card < 1 || card > kMaxCards) return nullptr;
    AdapterEntry& e = lib().table[static_cast<size_t>(card - 1)];
    return e.connection() ? &e : nullptr;
}

std::shared_ptr<DeviceConnection> liveConnection(AdapterEntry& entry) {
    auto dev = entry.connection();
    if (!dev || !dev->lost()) return dev;
    // The usual path returns above without this lock. Threads that find the connection lost queue
    // here, and each reads the entry again once inside, so one of them opens the device and the
    // others pick up its result.
    std::lock_guard<std::mutex> once(entry.reopenLock);
    dev = entry.connection();
    if (!dev || !dev->lost()) return dev;  // another thread opened it meanwhile
    uint32_t error = 0;
    // A failed open leaves entry.device as it was, so the next request finds the connection still
    // lost and tries again.
    auto fresh = currentProvider()->open(entry.devicePath, error);
    if (!fresh) return dev;
    std::shared_ptr<DeviceConnection> opened(std::move(fresh));
    {
        // VqiAdapterClose empties entry.device under this same lock. Comparing with the connection
        // seen before the open therefore shows a close that ran during it; without the check the
        // fresh connection would bring a closed card back to life.
        std::lock_guard<std::mutex> g(entry.deviceLock);
        if (entry.device != dev) {  // closed meanwhile: leave it closed
            opened->close();
            return entry.device;
        }
        entry.device = opened;
    }
    // Closed only after the entry holds the new connection, so connection() no longer hands out
    // the old one. Threads that copied it earlier still own a valid object through their
    // shared_ptr.
    dev->close();
    traceAlways("VLMC32: card %u: the driver's connection was lost; device opened again\n",
                static_cast<unsigned>(entry.index + 1));
    bool registered;
    {
        // The window lock covers just the look at the list and is released before the driver is
        // called. The driver ties a registration to a handle, so the new handle needs its own; if
        // that fails, the connection is still returned and commands can go on.
        std::lock_guard<std::mutex> g(entry.windowLock);
        registered = !entry.windows.empty();
    }
    if (registered) {
        const IoReply r = opened->ioctl(IOCTL_VLMC_REGISTER, {}, 0);
        if (const uint32_t e = systemErrorOf(r.status); e != 0)
            traceAlways("VLMC32: card %u: registration after the reopen failed: %08X\n",
                        static_cast<unsigned>(entry.index + 1), e);
    }
    return opened;
}

bool request(AdapterEntry& entry, const char* /*exportName*/, int* err, uint32_t code,
             std::span<const uint8_t> input, uint32_t outputLength, IoReply* reply, int hostFd) {
    // Going through liveConnection lets any request recover a card whose driver was restarted. An
    // empty result means the card was closed, and then the reply is left untouched.
    auto dev = liveConnection(entry);
    if (!dev) {
        *err = static_cast<int>(ERROR_INVALID_HANDLE);
        return false;
    }
    IoReply r = dev->ioctl(code, input, outputLength, hostFd);
    // The status is read before the reply is moved out, as r must not be relied on afterwards. The
    // reply is handed over on failure too, and err is written on each path, with 0 for success.
    const uint32_t e = systemErrorOf(r.status);
    if (reply) *reply = std::move(r);
    *err = static_cast<int>(e);
    return e == 0;
}

namespace {

// Enumeration of the card devices (full build): the paths of at most kMaxCards devices.
uint32_t VqiEnumAdapters(uint32_t& err) {
    err = 0;
    auto provider = currentProvider();
    uint32_t listError = 0;
    std::vector<std::string> paths = provider->enumerate(listError);
    if (listError != 0) {
        err = listError;
        trace("SetupDiGetClassDevs failed with error: %08lx\n", static_cast<unsigned long>(listError));
        return 0;
    }
    // An empty list becomes ERROR_NO_MORE_ITEMS with a count of 0. VqiVlmcOpen passes both on and
    // still returns 1, so its caller learns of it from err and count.
    if (paths.empty()) {
        trace("No GUID_VLMC_INTERFACE Interface found\n");
        err = ERROR_NO_MORE_ITEMS;
        return 0;
    }
    uint32_t i = 0;
    // The position in the list decides the card number: paths[0] becomes card 1. Paths beyond the
    // table are left out, so with kMaxCards 8 a list of 10 gives 8 cards.
    for (; i < paths.size() && i < static_cast<uint32_t>(kMaxCards); ++i) {
        lib().table[i].devicePath = paths[i];
        trace("VqiEnumAdapters: device path: %s\n", paths[i].c_str());
    }
    return i;
}

bool VqiAdapterOpen(AdapterEntry& entry, uint32_t& err) {
    err = 0;
    trace("VLMC32.VqiAdapterOpen: called.\n");
    // The open runs without the device lock, which is taken only to store the result.
    auto dev = currentProvider()->open(entry.devicePath, err);
    if (!dev) {
        // A provider that fails without a code still yields an error, so the openError of a failed
        // card is not 0.
        if (err == 0) err = ERROR_FILE_NOT_FOUND;
        traceAlways("Cannot open adapter device: %08lx\n", static_cast<unsigned long>(err));
        return false;
    }
    std::lock_guard<std::mutex> g(entry.deviceLock);
    entry.device = std::shared_ptr<DeviceConnection>(std::move(dev));
    return true;
}

void VqiAdapterClose(AdapterEntry& entry) {
    trace("VLMC32.VqiAdapterClose: called.\n");
    // This has to come while the device is still in the entry: stopEventThread cancels the pending
    // event request through entry.connection(). With the entry emptied first, nothing would cancel
    // that request and the join could wait on it indefinitely.
    stopEventThread(entry);
    std::shared_ptr<DeviceConnection> dev;
    {
        std::lock_guard<std::mutex> g(entry.deviceLock);
        // Once the pointer is out, validCard refuses the card and liveConnection sees that it was
        // closed. The close itself runs after the lock is released, and a second close finds an
        // empty pointer and does nothing.
        dev = std::move(entry.device);
        entry.device.reset();
    }
    if (dev) dev->close();
}

void resetEntry(AdapterEntry& e, uint32_t index) {
    // The thread must be gone before the fields below change, since it reads index and devicePath
    // without a lock. It also has to end before the window lock is taken, because the thread takes
    // that lock to deliver an event.
    if (e.eventThread.joinable()) stopEventThread(e); // opened again without a close
    e.index = index;
    e.active = 0;
    e.openError = 0;
    e.devicePath.clear();
    {
        std::lock_guard<std::mutex> g(e.deviceLock);
        e.device.reset();
    }
    std::lock_guard<std::mutex> g(e.windowLock);
    e.listenerCount = 0;
    e.windows.clear();
    // stopEventThread leaves the flag at 1, and an event thread started with it set would leave
    // its loop at once.
    e.stopFlag = 0;
}

// Opens the found cards 0..count-1.
void openCards(uint32_t count) {
    // A card that fails to open does not stop the others and keeps its number. If the second of
    // three fails, cards 1 and 3 work, validCard(2) gives null, and the count reported by
    // VqiVlmcOpen is still 3.
    for (uint32_t i = 0; i < count; ++i) {
        AdapterEntry& e = lib().table[i];
        e.index = i;
        uint32_t openError = 0;
        e.active = VqiAdapterOpen(e, openError) ? 1 : 0;
        e.openError = openError;
    }
}

void closeCards() {
    for (uint32_t i = 0; i < lib().adapterCount && i < static_cast<uint32_t>(kMaxCards); ++i) {
        AdapterEntry& e = lib().table[i];
        // Cleared first, so VqiVlmcIsAdapterActive already answers 0 while the device is being
        // closed.
        e.active = 0;
        {
            std::lock_guard<std::mutex> g(e.windowLock);
            e.listenerCount = 0;
        }
        VqiAdapterClose(e);
        e.devicePath.clear();
    }
}

// Gives a view of the value's own bytes, not a copy, so the value must outlive the request;
// callers pass named locals or parameters. The size sent is sizeof(T), so the argument's type has
// to match the record the driver expects.
template <typename T>
std::span<const uint8_t> bytesOf(const T& v) {
    return {reinterpret_cast<const uint8_t*>(&v), sizeof v};
}

// Maps a non-zero VQErrorCode of a reply; true when the reply still counts as success.
bool VqiMapDriverStatus(int* err, uint32_t status) {
    // A status not listed here counts as success with err 0. finishReply returns this result
    // directly, so its later check for a cut reply is not reached in that case.
    switch (status) {
    case STATUS_TIMEOUT: *err = static_cast<int>(kErrTimeout); return false;
    case STATUS_BUFFER_OVERFLOW: *err = static_cast<int>(kErrCut); return false;
    case STATUS_UNSUCCESSFUL: *err = static_cast<int>(kErrFailed); return false;
    default: *err = 0; return true;
    }
}

// The copy of a text into the caller's buffer: at most size - 1 characters and the NUL.
// True when the whole text fitted.
bool copyText(const char* text, size_t length, char* out, int size) {
    // With no buffer or no room nothing is written, and the text counts as fitting only if it is
    // empty and size is positive. Otherwise one byte is kept for the NUL: "READY" into size 5
    // stores "READ" and returns false, while size 6 takes it whole.
    if (size <= 0 || !out) return length == 0 && size > 0;
    const size_t take = std::min(length, static_cast<size_t>(size - 1));
    std::memcpy(out, text, take);
    out[take] = 0;
    return take == length;
}

// Steps shared by commands and file transfers once the request is built: the reply into the
// caller's buffer, and the result.
bool finishReply(bool ok, int* err, const IoReply& r, char* reply, int* replySize) {
    // replySize carries the buffer size in and the text length out, so the size is saved before it
    // is overwritten.
    const int given = *replySize;
    if (!ok) {
        // A request that failed has no card reply to show, so the caller's buffer gets the
        // system's message instead. The text is made from err before err becomes kErrFailed; after
        // that, the system code survives only in the text.
        const std::string text = systemErrorText(static_cast<uint32_t>(*err));
        // The system's text is stored only when it fits with its terminator.
        if (static_cast<int>(text.size()) < given && reply) {
            // With a buffer of 20, a message of 19 characters is stored and one of 20 is dropped,
            // giving a length of 0.
            copyText(text.data(), text.size(), reply, given);
            *replySize = static_cast<int>(text.size());
        } else {
            *replySize = 0;
        }
        *err = static_cast<int>(kErrFailed);
        return false;
    }
    // Only the bytes that arrived are copied over a zeroed head, so the fields a short reply lacks
    // read as 0.
    _VLMC_REPLY head{};
    std::memcpy(&head, r.output.data(), std::min<size_t>(r.output.size(), offsetof(_VLMC_REPLY, OutputString)));
    const char* text = r.output.size() > offsetof(_VLMC_REPLY, OutputString)
                           ? reinterpret_cast<const char*>(r.output.data()) + offsetof(_VLMC_REPLY, OutputString)
                           : "";
    const size_t room = r.output.size() > offsetof(_VLMC_REPLY, OutputString)
                            ? r.output.size() - offsetof(_VLMC_REPLY, OutputString)
                            : 0;
    // The search is bounded by the bytes received, because a reply cut by the driver has no
    // terminator.
    const size_t length = strnlen(text, room);
    // Copied before the checks below, so the caller also gets the text of a card error or of a cut
    // reply.
    const bool whole = copyText(text, length, reply, given);
    // The length returned is the driver's figure, not the number of characters copied. With a
    // buffer of 100 and 100 characters of text, 99 and the NUL are stored, replySize becomes 100
    // and the result is kErrCut; 99 characters pass as whole.
    const uint32_t outputSize = head.OutputSize;
    *replySize = static_cast<int>(outputSize);
    // Tested before VQErrorCode, so a reply marked as an error gives kErrCard whatever driver
    // status comes with it.
    if (head.MessageType == 'E') {
        *err = static_cast<int>(kErrCard);
        return false;
    }
    if (head.VQErrorCode != 0) return VqiMapDriverStatus(err, head.VQErrorCode);
    // The driver cuts a long reply to the buffer size, which leaves no room for the
    // terminator: such a reply, or one the copy had to shorten, is reported as cut.
    if (!whole || outputSize >= static_cast<uint32_t>(given)) {
        *err = static_cast<int>(kErrCut);
        return false;
    }
    *err = 0;
    return true;
}

// Taking the array by reference keeps its size in the type, so sizeof gives 690 and not the size
// of a pointer. At most 689 characters are copied over the zero fill, which leaves a terminator in
// place.
void fillCommand(char (&field)[690], const char* command) {
    std::memset(field, 0, sizeof field);
    const size_t n = strnlen(command, sizeof field - 1);
    std::memcpy(field, command, n);
}

// The full path of a host file, as the driver is told it; false when it does not fit the
// 270-character buffer.
bool fullPath(const char* file, std::string& out) {
    std::error_code ec;
    // A relative name is resolved against the process's current directory. Normalizing works on
    // the text alone, without following links: /a/b/../c.txt becomes /a/c.txt. The error_code form
    // keeps exceptions from leaving through the C exports.
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(file), ec);
    if (ec) return false;
    out = p.lexically_normal().string();
    return out.size() < 270;
}

uint32_t systemErrorOfErrno(int e) {
    // Each errno ends in a non-zero code, which finishReply then turns into the system's text.
    // EISDIR stands with the access errors because it comes from opening a directory for writing.
    switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

bool transfer(bool get, int card, int* err, uint32_t timeout, const char* hostFile, const char* command,
              char* reply, int* replySize) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    // A negative size is refused before it is converted to unsigned, where it would become a huge
    // output length. A null reply is allowed, as the copy steps check for it.
    if (!e || !replySize || *replySize < 0 || !command || !hostFile) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string path;
    if (!fullPath(hostFile, path)) {
        *err = static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    _VLMC_TRANSFER t{};
    t.wAdapter = static_cast<uint32_t>(card - 1);
    t.Flags = 0;
    t.Timeout = timeout;
    t.OutputSize = static_cast<uint32_t>(*replySize);
    fillCommand(t.CommandString, command);
    const std::string name = "\\??\\" + path;
    // The driver gets the path behind the NT object prefix of four characters. The record was
    // zeroed and its last byte is left alone, so the name stays terminated.
    std::memcpy(t.FileName, name.data(), std::min(name.size(), sizeof t.FileName - 1));

    // The file is the caller's own: it is opened here, in the caller's process, and lent
    // to the driver. A card file replaces the host file only once it has all arrived.
    // A host file made for a card file that then does not arrive is taken away again.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // O_CREAT without O_TRUNC leaves the content of an existing file alone at this point. A file
    // to be sent is opened read-only, so a missing one fails here with ENOENT. O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    const int fd = get ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                       : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    IoReply r;
    bool ok;
    if (fd < 0) {
        *err = static_cast<int>(systemErrorOfErrno(errno));
        ok = false;
    } else {
        // The descriptor has to stay open until the request returns, so it is closed only after
        // that. The reply length adds the reply's head to the caller's text room.
        ok = request(*e, get ? "VqiVlmcGetFile" : "VqiVlmcPutFile", err,
                     get ? IOCTL_VLMC_GET_FILE : IOCTL_VLMC_PUT_FILE, bytesOf(t),
                     static_cast<uint32_t>(*replySize) + kReplyHeadSize, &r, fd);
        ::close(fd);
    }
    // A host file that could not be opened takes this path too, with ok false, so the caller gets
    // the system's text just as for a failed request.
    const bool result = finishReply(ok, err, r, reply, replySize);
    // fd is checked so that nothing is removed unless the open above succeeded.
    if (get && !result && !existed && fd >= 0) ::unlink(path.c_str());
    return result;
}

// Fast-data word getters and setters.
bool getWord(int card, int* err, uint32_t code, uint32_t* value) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!value) {
        *err = static_cast<int>(kErrBadArgument);
        return false;
    }
    IoReply r;
    if (!request(*e, "", err, code, {}, 4, &r)) return false;
    // The request itself succeeded and left err at 0, so a reply too short for the word needs an
    // error of its own. The caller's value is not touched then.
    if (r.output.size() < 4) {
        *err = static_cast<int>(ERROR_GEN_FAILURE);
        return false;
    }
    std::memcpy(value, r.output.data(), 4);
    return true;
}

AdapterEntry* checkIndexed(int card, int* err, int index, bool needPointer, const void* pointer) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A bad card gives a system code, a bad index or pointer the library's own kErrBadArgument,
    // and err is already set when null is returned. Setters pass needPointer as false, since they
    // have no result to store.
    if (index < 1 || index > 8 || (needPointer && !pointer)) {
        *err = static_cast<int>(kErrBadArgument);
        return nullptr;
    }
    return e;
}

template <typename T>
bool getIndexed(int card, int* err, uint32_t code, int index, T* value) {
    AdapterEntry* e = checkIndexed(card, err, index, true, value);
    if (!e) return false;
    // Callers count from 1 and the driver is given 0 to 7, so index 8 is sent as 7.
    const int32_t driverIndex = index - 1;
    IoReply r;
    if (!request(*e, "", err, code, bytesOf(driverIndex), sizeof(T), &r)) return false;
    if (r.output.size() < sizeof(T)) {
        *err = static_cast<int>(ERROR_GEN_FAILURE);
        return false;
    }
    // Copied as bytes, since the reply buffer promises no alignment for T.
    std::memcpy(value, r.output.data(), sizeof(T));
    return true;
}

} // namespace
} // namespace tunedeck::vlmc32

using namespace tunedeck::vlmc32;
using namespace tunedeck::vlmc;

extern "C" {

VLMC_BOOL VqiVlmcOpen(VLMC_HANDLE* control, int* err, int* count) {
    *err = 0;
    Library& L = lib();
    if constexpr (kNt4) {
        uint32_t e = 0;
        auto dev = currentProvider()->open("\\\\.\\VLMC", e);
        if (!dev) {
            *err = static_cast<int>(e ? e : ERROR_FILE_NOT_FOUND);
            traceAlways("Cannot open driver handle: %08lx\n", static_cast<unsigned long>(*err));
            return 0;
        }
        L.control = std::shared_ptr<DeviceConnection>(std::move(dev));
        // Each open gets a new number from the library's counter, starting at 0x100, so a number
        // from an earlier open no longer matches in VqiVlmcClose.
        L.controlHandle = L.nextControlHandle++;
        if (control) *control = L.controlHandle;
        // Set to 0 before the driver is asked, so a failed count query leaves no cards for a later
        // close to visit.
        L.adapterCount = 0;
        if (count) *count = 0;
        IoReply r = L.control->ioctl(IOCTL_VLMC_GET_ADAPTER_COUNT, {}, 8);
        if (uint32_t se = systemErrorOf(r.status); se != 0 || r.output.size() < 4) {
            *err = static_cast<int>(se ? se : ERROR_GEN_FAILURE);
            return 0;
        }
        uint32_t n = 0;
        std::memcpy(&n, r.output.data(), 4);
        L.adapterCount = std::min<uint32_t>(n, kMaxCards);
        if (count) *count = static_cast<int>(L.adapterCount);
        // All entries are reset, also those beyond the count, so none keeps state from an earlier
        // open. This comes before the paths are set because resetEntry clears them.
        for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxCards); ++i) resetEntry(L.table[i], i);
        for (uint32_t i = 0; i < L.adapterCount; ++i) {
            char name[32];
            // The device names count from 0, so card 1 is opened as \\.\VLMC0.
            std::snprintf(name, sizeof name, "%s%u", "\\\\.\\VLMC", i);
            L.table[i].devicePath = name;
        }
        openCards(L.adapterCount);
        return 1;
    } else {
        (void)control;
        trace("VLMC32.VqiDriverOpen: called.\n");
        // Must precede the enumeration, which stores the device paths that resetEntry would clear.
        for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxCards); ++i) resetEntry(L.table[i], i);
        uint32_t e = 0;
        L.adapterCount = VqiEnumAdapters(e);
        *err = static_cast<int>(e);
        if (count) *count = static_cast<int>(L.adapterCount);
        openCards(L.adapterCount);
        return 1;
    }
}

VLMC_BOOL VqiVlmcClose(VLMC_HANDLE control, int* err) {
    *err = 0;
    Library& L = lib();
    if constexpr (kNt4) {
        if (control == VLMC_INVALID_HANDLE_VALUE) {
            *err = static_cast<int>(ERROR_INVALID_PARAMETER);
            return 0;
        }
        closeCards();
        // The cards are closed for any handle but the invalid one; the control device is closed
        // only for the number of the latest open.
        if (control == L.controlHandle && L.control) {
            L.control->close();
            L.control.reset();
            L.controlHandle = VLMC_INVALID_HANDLE_VALUE;
        }
        return 1;
    } else {
        (void)control;
        trace("VLMC32.VqiDriverClose: called.\n");
        closeCards();
        return 1;
    }
}

int VqiVlmcIsAdapterActive(int card) {
    if (card < 1 || card > kMaxCards) return 0;
    // Reads the result of the last open or close without a lock. A connection lost since then does
    // not change it.
    return lib().table[static_cast<size_t>(card - 1)].active.load();
}

VLMC_BOOL VqiVlmcGetVersion(int* err, VLMC_VERSION_INFO* version) {
    *err = 0;
    // The full build asks through the first card, so the version needs card 1 to be open. The call
    // goes straight to the connection rather than through request(), so it does not open a lost
    // device again.
    std::shared_ptr<DeviceConnection> dev = kNt4 ? lib().control : lib().table[0].connection();
    if (!dev) {
        *err = static_cast<int>(ERROR_INVALID_HANDLE);
        return 0;
    }
    IoReply r = dev->ioctl(IOCTL_VLMC_GET_VERSION, {}, sizeof(_VLMC_VERSION));
    if (uint32_t e = systemErrorOf(r.status); e != 0 || r.output.size() < sizeof(_VLMC_VERSION)) {
        *err = static_cast<int>(e ? e : ERROR_GEN_FAILURE);
        return 0;
    }
    _VLMC_VERSION v{};
    std::memcpy(&v, r.output.data(), sizeof v);
    version->MajorVersion = v.MajorVersion;
    version->MinorVersion = v.MinorVersion;
    version->MinorSubVersion = v.MinorSubVersion;
    version->BuildType = v.BuildType;
    std::memcpy(version->BuildTimeStamp, v.BuildTimeStamp, strnlen(v.BuildTimeStamp, sizeof v.BuildTimeStamp));
    return 1;
}

VLMC_BOOL VqiVlmcGetAdapterConfig(int card, int* err, VLMC_ADAPTER_CONFIG* config) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    IoReply r;
    if (!request(*e, "VqiVlmcGetAdapterConfig", err, IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, sizeof(_VLMC_ADAPTER), &r))
        return 0;
    if (r.output.size() < sizeof(_VLMC_ADAPTER)) {
        *err = static_cast<int>(ERROR_GEN_FAILURE);
        return 0;
    }
    // The caller's structure is filled by one byte copy starting at dwBusType, so its fields must
    // keep the order and packing of the driver's record. The assertion stops the build if the size
    // moves away from 26 bytes.
    static_assert(sizeof(VLMC_ADAPTER_CONFIG) == 26);
    std::memcpy(config, r.output.data() + offsetof(_VLMC_ADAPTER, dwBusType), sizeof(VLMC_ADAPTER_CONFIG));
    return 1;
}

VLMC_BOOL VqiVlmcExecuteCmd(int card, int* err, uint32_t flags, uint32_t timeout, const char* command, char* reply,
                            int* replySize) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e || !replySize || *replySize < 0 || !command) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    _VLMC_COMMAND c{};
    c.wAdapter = static_cast<uint32_t>(card - 1);
    c.Flags = flags;
    c.Timeout = timeout;
    c.OutputSize = static_cast<uint32_t>(*replySize);
    c.CommandSize = static_cast<uint32_t>(std::strlen(command));
    fillCommand(c.CommandString, command);
    IoReply r;
    // Both outcomes go on to finishReply, which sets err and replySize for a failed request as
    // well as for a card reply.
    const bool ok = request(*e, "VqiVlmcExecuteCmd", err, IOCTL_VLMC_EXECUTE_COMMAND, bytesOf(c),
                            static_cast<uint32_t>(*replySize) + kReplyHeadSize, &r);
    return finishReply(ok, err, r, reply, replySize) ? 1 : 0;
}

VLMC_BOOL VqiVlmcGetFile(int card, int* err, uint32_t timeout, const char* hostFile, const char* command,
                         char* reply, int* replySize) {
    return transfer(true, card, err, timeout, hostFile, command, reply, replySize) ? 1 : 0;
}

VLMC_BOOL VqiVlmcPutFile(int card, int* err, uint32_t timeout, const char* hostFile, const char* command,
                         char* reply, int* replySize) {
    return transfer(false, card, err, timeout, hostFile, command, reply, replySize) ? 1 : 0;
}

VLMC_BOOL VqiVlmcSetTimeout(int card, int* err, uint16_t timeout) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The parameter's type fixes the record: two bytes are sent.
    return request(*e, "VqiVlmcSetTimeout", err, IOCTL_VLMC_SET_MESSAGE_TIMEOUT, bytesOf(timeout), 0) ? 1 : 0;
}

VLMC_BOOL VqiVlmcReset(int card, int* err) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return request(*e, "VqiVlmcReset", err, IOCTL_VLMC_RESET, {}, 0) ? 1 : 0;
}

VLMC_BOOL VqiVlmcGetVout(int card, int* err, uint32_t* value) {
    return getWord(card, err, IOCTL_VLMC_FAST_GET_SWOUT, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetVin(int card, int* err, uint32_t* value) {
    return getWord(card, err, IOCTL_VLMC_FAST_GET_SWIN, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetDout(int card, int* err, uint32_t* value) {
    return getWord(card, err, IOCTL_VLMC_FAST_GET_DOUT, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetDin(int card, int* err, uint32_t* value) {
    return getWord(card, err, IOCTL_VLMC_FAST_GET_DIN, value) ? 1 : 0;
}

VLMC_BOOL VqiVlmcSetVin(int card, int* err, uint32_t value) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return request(*e, "VqiVlmcSetVin", err, IOCTL_VLMC_FAST_SET_SWIN, bytesOf(value), 0) ? 1 : 0;
}

// The type of value decides how many bytes are requested, 8 for a double and 4 for an int32_t.
// Nothing checks it against the control code, so the two must be kept matching in each of these
// getters.
VLMC_BOOL VqiVlmcGetMcDouble(int card, int* err, int index, double* value) {
    return getIndexed(card, err, IOCTL_VLMC_FAST_GET_MC_DOUBLE, index, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetMcInteger(int card, int* err, int index, int32_t* value) {
    return getIndexed(card, err, IOCTL_VLMC_FAST_GET_MC_INTEGER, index, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetHostInteger(int card, int* err, int index, int32_t* value) {
    return getIndexed(card, err, IOCTL_VLMC_FAST_GET_HOST_INTEGER, index, value) ? 1 : 0;
}
VLMC_BOOL VqiVlmcGetHostDouble(int card, int* err, int index, double* value) {
    return getIndexed(card, err, IOCTL_VLMC_FAST_GET_HOST_DOUBLE, index, value) ? 1 : 0;
}

VLMC_BOOL VqiVlmcSetHostInteger(int card, int* err, int index, int32_t value) {
    AdapterEntry* e = checkIndexed(card, err, index, false, nullptr);
    if (!e) return 0;
    // Stored counting from 0, as in getIndexed.
    const _VLMC_HOST_INT rec{index - 1, value};
    return request(*e, "VqiVlmcSetHostInteger", err, IOCTL_VLMC_FAST_SET_HOST_INTEGER, bytesOf(rec), 0) ? 1 : 0;
}

VLMC_BOOL VqiVlmcSetHostDouble(int card, int* err, int index, double value) {
    AdapterEntry* e = checkIndexed(card, err, index, false, nullptr);
    if (!e) return 0;
    const _VLMC_HOST_DBL rec{index - 1, value};
    return request(*e, "VqiVlmcSetHostDouble", err, IOCTL_VLMC_FAST_SET_HOST_DOUBLE, bytesOf(rec), 0) ? 1 : 0;
}

VLMC_BOOL VqiVlmcGetAxisData(int card, int* err, int axis, double* positionFeedback, double* velocityFeedback,
                             uint16_t* status) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (axis < 1 || axis > 16 || !positionFeedback || !velocityFeedback || !status) {
        *err = static_cast<int>(kErrBadArgument);
        return 0;
    }
    // The axis goes to the driver as the caller counts it, 1 to 16, unlike the indexes above,
    // which are lowered by one.
    const int32_t driverAxis = axis;
    IoReply r;
    if (!request(*e, "VqiVlmcGetAxisData", err, IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(driverAxis),
                 sizeof(_VLMC_AXIS_DATA), &r))
        return 0;
    // The three results are written only after a full record has arrived, so a failed call leaves
    // them unchanged.
    if (r.output.size() < sizeof(_VLMC_AXIS_DATA)) {
        *err = static_cast<int>(ERROR_GEN_FAILURE);
        return 0;
    }
    _VLMC_AXIS_DATA d{};
    std::memcpy(&d, r.output.data(), sizeof d);
    *positionFeedback = d.fPfb;
    *velocityFeedback = d.fVfb;
    const uint16_t s = d.nStatus;
    std::memcpy(status, &s, 2);
    return 1;
}

#ifdef VLMC32_NT4
VLMC_BOOL VqiVlmcSetAdapterConfig(int card, int* err, uint32_t value1, uint32_t value2) {
    *err = 0;
    AdapterEntry* e = validCard(card);
    if (!e) {
        *err = static_cast<int>(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The three words fill the first 12 bytes and the other 18 stay zero; the whole array of 30
    // bytes is sent.
    uint8_t rec[30] = {};
    const uint32_t fields[3] = {static_cast<uint32_t>(card - 1), value1, value2};
    std::memcpy(rec, fields, sizeof fields);
    return request(*e, "VqiVlmcSetAdapterConfig", err, IOCTL_VLMC_SET_ADAPTER_CONFIG, rec, 0) ? 1 : 0;
}
#endif

} // extern "C"
