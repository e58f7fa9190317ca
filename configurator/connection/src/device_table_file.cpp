#include "connection/device_table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tunedeck::configurator {

namespace {

// The table's layout, as the device API writes it: a 32-byte header whose first four bytes
// are the version (little-endian), then whole records of 302 (version 1) or 332 bytes.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRecordV1 = 302;
constexpr std::size_t kRecordV2 = 332;

std::string systemText(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string apiText(VQApiErrorCode result) {
    const VqApi& api = vqApi();
    if (!api.VQErrorGetMessage) return "Device API error " + std::to_string(result);
    char text[256] = {};
    api.VQErrorGetMessage(result, text, sizeof text);
    text[sizeof text - 1] = '\0';
    return text[0] ? std::string(text) : "Device API error " + std::to_string(result);
}

// What is wrong in a file the device API could not read as a table; "" when its layout is
// sound (a device in it could not be made again).
std::string contentsFault(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systemText(errno);
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < kHeaderSize)
        return "The file is too short to be a device table (" + std::to_string(size) + " bytes).";
    uint8_t v[4] = {};
    if (::pread(fd, v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return systemText(errno ? errno : EIO);
    const uint32_t version = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    if (version != 1 && version != 2)
        return "The file is not a device table (no known table version at its start).";
    const std::size_t record = version == 1 ? kRecordV1 : kRecordV2;
    if ((size - kHeaderSize) % record != 0) return "The file ends inside a device record: it was cut short.";
    return {};
}

} // namespace

std::string deviceTableReadError(const std::string& path, VQApiErrorCode result) {
    if (result == VQ_ERROR_OPEN_FILE || result == VQ_ERROR_FIND_FILE || result == VQ_ERROR_READ_FILE) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) return systemText(EISDIR);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return systemText(errno);
        std::string fault = result == VQ_ERROR_READ_FILE ? contentsFault(fd) : std::string();
        ::close(fd);
        if (!fault.empty()) return fault;
        if (result == VQ_ERROR_READ_FILE)
            return apiText(result) + ": a device in the file cannot be made again (a damaged record, "
                                     "or one that names a controller or group the file does not hold).";
    }
    return apiText(result);
}

std::string deviceTableWriteError(const std::string& path, VQApiErrorCode result, int systemError) {
    if (result == VQ_ERROR_OPEN_FILE || result == VQ_ERROR_WRITE_FILE) {
        if (systemError != 0) return systemText(systemError);
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return systemText(EISDIR);
        // The table is written beside the file and renamed over it: its folder must take a
        // new file.
        fs::path folder = fs::path(path).parent_path();
        if (folder.empty()) folder = ".";
        if (!fs::exists(folder, ec)) return systemText(ENOENT);
        if (!fs::is_directory(folder, ec)) return systemText(ENOTDIR);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return systemText(errno);
    }
    return apiText(result);
}

std::string DeviceTableWrite::operation() const { return result == VQ_ERROR_OPEN_FILE ? "Opening" : "writing"; }

std::string DeviceTableWrite::message(const std::string& path) const {
    return "Error " + operation() + " the file: " + path + "\r" + deviceTableWriteError(path, result, systemError);
}

DeviceTableWrite writeDeviceTable(const std::string& path) {
    const VqApi& api = vqApi();
    DeviceTableWrite w;
    errno = 0;
    w.result = api.VQWriteDeviceFile ? api.VQWriteDeviceFile(path.c_str()) : VQ_ERROR_NOT_INSTALLED;
    if (!w.ok()) w.systemError = errno;
    return w;
}

} // namespace tunedeck::configurator
