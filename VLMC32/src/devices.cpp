// The folder provider (the driver process's card sockets), driver status mapping and the
// system's error texts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "state.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc32 {

using namespace tunedeck::vlmc;

// A variable that is set but empty counts as unset. The environment is read on each call, so a
// change takes effect at the next listing or open.
std::string deviceFolder() {
    if (const char* d = std::getenv("TUNEDECK_VLMC_DIR"); d && *d) return d;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/tunedeck/vlmc";
    return "/tmp/tunedeck-" + std::to_string(::getuid()) + "/vlmc";
}

namespace {

// "card<N>.sock" gives N, anything else -1.
long cardNumberOf(const std::string& name) {
    const std::string head = "card", tail = ".sock";
    // The length test demands at least one character between head and tail: "card.sock" has
    // exactly 4 + 5 = 9 and is refused, while "card12.sock" leaves "12".
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // Six digits at most keep std::stol in range, so it cannot throw, and the digit test refuses
    // the signs and spaces that stol would accept.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stol(digits);
}

class FolderProvider final : public DeviceProvider {
public:
    std::vector<std::string> enumerate(uint32_t& error) override {
        error = 0;
        const std::string dir = deviceFolder();
        std::vector<std::pair<long, std::string>> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const long n = cardNumberOf(it->path().filename().string());
            if (n < 0) continue;
            struct stat st {};
            // Passes over ordinary files with a fitting name, and entries that vanish between the
            // listing and this call.
            if (::stat(it->path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
            found.emplace_back(n, it->path().string());
        }
        // Sorts by number first, so card2 comes before card10; sorting by path alone would turn
        // them round.
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path, uint32_t& error) override {
        // The fixed names of the NT 4 driver ("\\.\VLMC", "\\.\VLMC0", ...) are fixed sockets
        // in the same folder.
        const std::string prefix = "\\\\.\\";
        std::string socketPath = path;
        // "\\.\VLMC0" becomes VLMC0.sock in the device folder. Paths from enumerate() lack the
        // prefix and go through unchanged.
        if (path.compare(0, prefix.size(), prefix) == 0) socketPath = deviceFolder() + "/" + path.substr(prefix.size()) + ".sock";
        return openSocketConnection(socketPath, error);
    }
};

} // namespace

// The provider holds no state, so a new one for each call behaves the same as a shared one.
std::shared_ptr<DeviceProvider> folderProvider() { return std::make_shared<FolderProvider>(); }

uint32_t systemErrorOf(uint32_t s) {
    // Success and informational statuses end here; the switch sees only warnings and errors.
    if (NT_SUCCESS(s)) return 0;
    switch (s) {
    // A warning status, not a success, so it gets past the check above and needs its own case.
    case STATUS_BUFFER_OVERFLOW: return 234; // ERROR_MORE_DATA
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    // The socket connection also reports this status when the driver goes away during a request,
    // so callers then see "file not found".
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_BUFFER_TOO_SMALL: return 122;     // ERROR_INSUFFICIENT_BUFFER
    case STATUS_DELETE_PENDING: return ERROR_ACCESS_DENIED;
    case STATUS_INSUFFICIENT_RESOURCES: return 1450; // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_INVALID_DEVICE_STATE: return 22;  // ERROR_BAD_COMMAND
    case STATUS_FILE_TOO_LARGE: return 223;       // ERROR_FILE_TOO_LARGE
    // An unlisted failure must still give a non-zero code, since 0 means success.
    default: return ERROR_GEN_FAILURE;
    }
}

// Has a text for each non-zero code systemErrorOf() returns, so a new mapping there needs a line
// here too. For example, STATUS_CANCELLED maps to 995 and gives the aborted text. The texts end in
// a carriage return and line feed, which a caller building a single line has to strip.
std::string systemErrorText(uint32_t code) {
    switch (code) {
    case 1: return "Incorrect function.\r\n";
    case 2: return "The system cannot find the file specified.\r\n";
    case 5: return "Access is denied.\r\n";
    case 6: return "The handle is invalid.\r\n";
    case 14: return "Not enough storage is available to complete this operation.\r\n";
    case 22: return "The device does not recognize the command.\r\n";
    case 31: return "A device attached to the system is not functioning.\r\n";
    case 50: return "The request is not supported.\r\n";
    case 87: return "The parameter is incorrect.\r\n";
    case 122: return "The data area passed to a system call is too small.\r\n";
    case 206: return "The filename or extension is too long.\r\n";
    case 223: return "The file size exceeds the limit allowed and cannot be saved.\r\n";
    case 234: return "More data is available.\r\n";
    case 995: return "The I/O operation has been aborted because of either a thread exit or an application request.\r\n";
    case 1450: return "Insufficient system resources exist to complete the requested service.\r\n";
    default: return "";
    }
}

} // namespace tunedeck::vlmc32
