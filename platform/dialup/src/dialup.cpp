/*
 * Stores phone book entries and live connections in INI files and dials an entry through a helper
 * process or a simulated run. dial() checks the entry, settles whether the link came up, records a
 * successful connection under a new handle, and then posts the state changes followed by the final
 * result. connections() and hangUp() work from that same file, using the helper's process id kept
 * in it, so they need nothing in memory from the dial. A single mutex guards the steps that must
 * not interleave, and since it is not recursive, functions that call other locking functions must
 * not hold it.
 */
#include "platform/dialup.h"

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tunedeck::dialup {

namespace {

std::mutex g_lock;

// Empty when the value is not there, so each caller supplies its own default with value_or().
std::optional<std::string> setting(const char* name) {
    return registry::Registry().getString(kSettingsKey, name);
}
// Accepts the setting as a DWORD or as decimal text, trying the DWORD first. Text that std::stoul
// rejects, such as a word, throws and ends in `def`.
uint32_t numberSetting(const char* name, uint32_t def) {
    registry::Registry r;
    if (auto d = r.getDword(kSettingsKey, name)) return *d;
    if (auto s = r.getString(kSettingsKey, name)) {
        try {
            return static_cast<uint32_t>(std::stoul(*s));
        } catch (...) {
        }
    }
    return def;
}
// The comparison is exact, and any other value selects the system backend.
bool simulated() { return setting("Backend").value_or("system") == "simulated"; }

// Writes the high half of each byte first, so 0x4F becomes "4F"; unhex() relies on that order.
std::string hex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
// Refuses odd lengths and characters that are not hex digits, and takes both letter cases. An
// empty text gives an empty vector, not a failure, so callers must check the size as well.
std::optional<std::vector<uint8_t>> unhex(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = v(text[i]), lo = v(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "4F" this is 4 * 16 + 15 = 79, which is 0x4F again.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Ignores letter case, so an entry is found however its name is typed.
bool hasEntry(const std::filesystem::path& book, const std::string& entry) {
    for (const auto& s : profile::sectionNames(book))
        if (profile::equalsNoCase(s, entry)) return true;
    return false;
}

// The connections, kept in a file so that they outlive the program that dialed them.
std::filesystem::path connectionsFile() { return paths::configDir() / "dialup-connections.ini"; }

// One more than the highest section number in the file: sections 1 and 4 give 5, and no sections
// give 1, so 0 stays free to mean "not connected". The caller must hold the lock until the new
// section is written, or two dials could get the same handle.
uint32_t nextHandle(const std::filesystem::path& file) {
    uint32_t h = 1;
    for (const auto& s : profile::sectionNames(file)) h = std::max<uint32_t>(h, static_cast<uint32_t>(profile::leadingInt(s)) + 1);
    return h;
}

// The system backend's helper process: links the entry's serial line to a network interface
// of its own. Its process id is kept with the connection; hanging up ends it.
bool pidAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Keyed by the state's decimal text, so 0x2000 is listed as 8192 and 0x2001 as 8193.
const char* const kStateTexts[][2] = {
    {"0", "Open port"},          {"1", "Port opened"},        {"2", "Connect device"},
    {"3", "Device connected"},   {"4", "All devices connected"}, {"5", "Authenticate"},
    {"14", "Authenticated"},     {"8192", "Connected"},       {"8193", "Disconnected"},
};

struct ErrorText {
    uint32_t code;
    const char* text;
};
const ErrorText kDialUpTexts[] = {
    {603, "The buffer is too small."},
    {621, "The system could not open the phone book file."},
    {623, "The system could not find the phone book entry for this connection."},
    {624, "The system could not update the phone book file."},
    {632, "An incorrect structure size was detected."},
    {633, "The modem (or other connecting device) is already in use or is not configured properly."},
    {668, "The connection was terminated."},
    {678, "There was no answer."},
    {711, "The Remote Access Service could not start."},
    {720, "The link needs the right to make network interfaces (CAP_NET_ADMIN); it was not dialed."},
};
const ErrorText kSystemTexts[] = {
    {2, "The system cannot find the file specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {87, "The parameter is incorrect."},
};

} // namespace

// Two spellings of the default book, empty or its full path, resolve to the same path here, which
// connectionOf() depends on.
std::filesystem::path phoneBookPath(const std::string& phoneBook) {
    if (!phoneBook.empty()) return phoneBook;
    return paths::configDir() / "phonebook.ini";
}

uint32_t recordSize() {
    const uint32_t s = numberSetting("Record Size", 1768);
    // Any size outside these four, 1800 for instance, falls back to 1768.
    return s == 1672 || s == 1768 || s == 1796 || s == 2088 ? s : 1768;
}

uint32_t getEntryProperties(const std::string& phoneBook, const std::string& entry, uint8_t* buffer,
                            uint32_t& size) {
    const uint32_t want = recordSize();
    // Tested before the entry is looked up, so the size query works for an entry that does not
    // exist yet.
    if (!buffer || size < want) {
        size = want;
        return kBufferTooSmall;
    }
    std::lock_guard<std::mutex> l(g_lock);
    const auto book = phoneBookPath(phoneBook);
    if (!hasEntry(book, entry)) return kCannotFindPhonebookEntry;
    auto bytes = unhex(profile::readString(book, entry, "Record"));
    // The stored record must have the current size: one saved at 1672 bytes is refused once the
    // setting says 1768.
    if (!bytes || bytes->size() != want) return kInvalidSize;
    std::memcpy(buffer, bytes->data(), want);
    size = want;
    return 0;
}

uint32_t setEntryProperties(const std::string& phoneBook, const std::string& entry, const uint8_t* record,
                            uint32_t size) {
    if (!record || entry.empty()) return kInvalidParameter;
    uint32_t first = 0;
    std::memcpy(&first, record, sizeof first);
    // The record carries its own length in its first four bytes, in the machine's byte order, and
    // that must agree with both the argument and the setting.
    if (size != recordSize() || first != size) return kInvalidSize;
    std::lock_guard<std::mutex> l(g_lock);
    const auto book = phoneBookPath(phoneBook);
    std::error_code ec;
    // The error code keeps this from throwing; if the folder cannot be made, the write that
    // follows reports it.
    std::filesystem::create_directories(book.parent_path(), ec);
    if (!profile::writeString(book, entry, "Record", hex(record, size))) return kCannotWritePhonebook;
    return 0;
}

uint32_t deleteEntry(const std::string& phoneBook, const std::string& entry) {
    std::lock_guard<std::mutex> l(g_lock);
    const auto book = phoneBookPath(phoneBook);
    // Checked first so that a missing entry and a file that cannot be written give different
    // codes.
    if (!hasEntry(book, entry)) return kCannotFindPhonebookEntry;
    return profile::deleteSection(book, entry) ? 0 : kCannotWritePhonebook;
}

std::vector<std::string> entries(const std::string& phoneBook) {
    std::lock_guard<std::mutex> l(g_lock);
    return profile::sectionNames(phoneBookPath(phoneBook));
}

EntryLine entryLine(const std::string& phoneBook, const std::string& entry) {
    const auto book = phoneBookPath(phoneBook);
    EntryLine line;
    // The fallbacks 1 and 19200 repeat the defaults of EntryLine, so change them together.
    line.port = profile::readInt(book, entry, "Port", 1);
    line.baud = profile::readInt(book, entry, "Rate", 19200);
    return line;
}

uint32_t setEntryLine(const std::string& phoneBook, const std::string& entry, const EntryLine& line) {
    std::lock_guard<std::mutex> l(g_lock);
    const auto book = phoneBookPath(phoneBook);
    // Without this check the writes would create a section that has a line but no record.
    if (!hasEntry(book, entry)) return kCannotFindPhonebookEntry;
    if (!profile::writeString(book, entry, "Port", std::to_string(line.port)) ||
        !profile::writeString(book, entry, "Rate", std::to_string(line.baud)))
        return kCannotWritePhonebook;
    return 0;
}

bool available() {
    // A value of "0" switches dialing off for either backend.
    if (setting("Available").value_or("1") == "0") return false;
    if (simulated()) return true;
    // Tests merely that the device exists. A missing right to use it shows up later, as
    // kNoNetworkRight from dial().
    return ::access("/dev/net/tun", F_OK) == 0;
}

std::vector<Connection> connections() {
    std::lock_guard<std::mutex> l(g_lock);
    const auto file = connectionsFile();
    std::vector<Connection> out;
    for (const auto& s : profile::sectionNames(file)) {
        // A helper process that has gone took its connection with it.
        const int pid = profile::readInt(file, s, "Pid", 0);
        // A process id of 0 marks a connection without a helper, as the simulated backend makes,
        // and it stays listed until hung up. A dead helper's section is skipped but not deleted,
        // so nextHandle() still counts its number.
        if (pid > 0 && !pidAlive(pid)) continue;
        Connection c;
        c.handle = static_cast<uint32_t>(profile::leadingInt(s));
        c.entry = profile::readString(file, s, "Entry");
        c.phoneBook = profile::readString(file, s, "Phone Book");
        out.push_back(c);
    }
    return out;
}

std::optional<Connection> connectionOf(const std::string& phoneBook, const std::string& entry) {
    const auto book = phoneBookPath(phoneBook).string();
    for (const auto& c : connections())
        if (c.entry == entry && phoneBookPath(c.phoneBook).string() == book) return c;
    return std::nullopt;
}

uint32_t hangUp(uint32_t handle) {
    std::lock_guard<std::mutex> l(g_lock);
    const auto file = connectionsFile();
    const std::string section = std::to_string(handle);
    bool found = false;
    for (const auto& s : profile::sectionNames(file))
        if (s == section) found = true;
    // Handles are section names, so a handle that was already hung up is refused here.
    if (!found) return kInvalidHandle;
    const int pid = profile::readInt(file, section, "Pid", 0);
    // The check for a positive id matters: kill() with 0 or a negative number would signal whole
    // process groups.
    if (pid > 0 && pidAlive(pid)) ::kill(pid, SIGTERM);
    profile::deleteSection(file, section);
    return 0;
}

// Returns an error only when the entry is unknown or the pipe cannot be made, and then no event is
// posted. Every later failure, a refusing helper included, returns 0 and is reported through
// `done`. With the system backend the call blocks until the helper has reported or gone.
uint32_t dial(const std::string& phoneBook, const std::string& entry, DialEvents events) {
    const auto book = phoneBookPath(phoneBook);
    {
        // Held for this block alone, because getEntryProperties() and the recording step below
        // take the same lock again.
        std::lock_guard<std::mutex> l(g_lock);
        if (!hasEntry(book, entry)) return kCannotFindPhonebookEntry;
    }
    // Without a `post` from the caller, each event runs at once, inside this call.
    if (!events.post) events.post = [](std::function<void()> f) { f(); };
    auto post = events.post;
    std::vector<uint32_t> states{kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected, kAllDevicesConnected,
                                 kAuthenticate, kAuthenticated};
    uint32_t error = 0, failAfter = 0;
    pid_t helper = 0;
    if (simulated()) {
        error = numberSetting("Fail", 0);
        failAfter = numberSetting("Fail State", kConnectDevice);
    } else {
        // Our helper links the entry's line to an interface of its own; it needs the right
        // to make network interfaces and reports a missing right by its exit status.
        const EntryLine line = entryLine(phoneBook, entry);
        // Our end of the link: the entry's own address (ipaddr), else the setting.
        std::string hostAddress = setting("Host Address").value_or("192.168.0.2");
        {
            std::vector<uint8_t> record(recordSize());
            uint32_t size = static_cast<uint32_t>(record.size());
            if (getEntryProperties(phoneBook, entry, record.data(), size) == 0 &&
                (record[160] | record[161] | record[162] | record[163]) != 0)
                hostAddress = std::to_string(record[160]) + "." + std::to_string(record[161]) + "." +
                              std::to_string(record[162]) + "." + std::to_string(record[163]);
        }
        const std::string helperPath = setting("Helper").value_or("tunedeck-slip");
        int ready[2];
        // Close-on-exec keeps stray copies of both ends out of the helper, which gets the write
        // end solely as descriptor 3.
        if (::pipe2(ready, O_CLOEXEC) != 0) return kPortNotAvailable;
        helper = ::fork();
        if (helper == 0) {
            // dup2() onto the same number would do nothing and leave close-on-exec set, so in that
            // case the flag is cleared directly. In the other case the copy made by dup2() comes
            // without the flag.
            if (ready[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(ready[1], 3);
            const std::string port = std::to_string(line.port), baud = std::to_string(line.baud);
            const std::string local = hostAddress;
            const std::string remote = setting("Link Address").value_or("192.168.0.1");
            ::execlp(helperPath.c_str(), helperPath.c_str(), "--port", port.c_str(), "--baud", baud.c_str(), "--local",
                     local.c_str(), "--remote", remote.c_str(), "--ready-fd", "3", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char verdict = 0;
        // Waits for one byte from the helper. If the helper cannot be started or exits silently,
        // the pipe closes and read() returns 0. That works because this process has already closed
        // its own write end; otherwise the read would never end.
        const bool told = helper > 0 && ::read(ready[0], &verdict, 1) == 1;
        ::close(ready[0]);
        // Only 'U' counts as success; 'P' gives kNoNetworkRight, and anything else, silence
        // included, kPortNotAvailable. The failed helper is waited for so that it does not linger
        // as a zombie.
        if (!told || verdict != 'U') {
            if (helper > 0) ::waitpid(helper, nullptr, 0);
            error = verdict == 'P' ? kNoNetworkRight : kPortNotAvailable;
            // Lets the loop below post the first state alone before the disconnect.
            failAfter = kOpenPort;
            helper = 0;
        }
    }
    uint32_t handle = 0;
    // Recorded before any event is posted, so a `done` handler can already find or hang up the
    // handle it receives.
    if (error == 0) {
        std::lock_guard<std::mutex> l(g_lock);
        const auto file = connectionsFile();
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        handle = nextHandle(file);
        const std::string section = std::to_string(handle);
        profile::writeString(file, section, "Entry", entry);
        // Stored as the caller gave it, possibly empty; connectionOf() resolves it when comparing.
        profile::writeString(file, section, "Phone Book", phoneBook);
        if (helper > 0) profile::writeString(file, section, "Pid", std::to_string(helper));
    }
    // The states up to the failing one (all of them when it connects), then the end.
    uint32_t old = kOpenPort;
    for (uint32_t s : states) {
        // With "Fail" 678 and "Fail State" 2, states 0, 1 and 2 are posted, then kDisconnected
        // with 2 as the old state, and then `done` with 678 and handle 0.
        if (error && s > failAfter) break;
        const uint32_t from = old;
        // Everything is captured by value, since a posted event may run after dial() has returned
        // and its locals are gone.
        post([events, s, from] {
            if (events.stateChanged) events.stateChanged(s, from);
        });
        old = s;
    }
    const uint32_t end = error ? kDisconnected : kConnected;
    post([events, end, old] {
        if (events.stateChanged) events.stateChanged(end, old);
    });
    post([events, error, end, handle] {
        if (events.done) events.done(error, end, handle);
    });
    return 0;
}

std::string stateText(uint32_t state) {
    const std::string n = std::to_string(state);
    for (const auto& row : kStateTexts)
        if (n == row[0]) return row[1];
    // A number without a row still gives a readable text, such as "State 7".
    return "State " + n;
}

// An unlisted code gives an empty string, which the caller has to handle; system codes such as 87
// are in the other table.
std::string dialUpErrorText(uint32_t code) {
    for (const auto& e : kDialUpTexts)
        if (e.code == code) return e.text;
    return {};
}

std::string systemErrorText(uint32_t code) {
    for (const auto& e : kSystemTexts)
        if (e.code == code) return e.text;
    return {};
}

} // namespace tunedeck::dialup
