// The Windows 95 build's preparation of a host file that a card file is fetched into.
#include "internal.h"

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace tunedeck::vqapi {

uint32_t win95PrepareGetFile(const char* hostPath, std::string& path) {
    // The host file is made, or emptied, before anything is asked of the card.
    const int fd = ::open(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    // The card library is given the file's full path, which must name a file and fit the
    // transfer's 1024-character buffer.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(hostPath, ec);
    if (ec || !std::filesystem::exists(full, ec)) return VQ_ERROR_PARAMETER;
    path = full.string();
    if (path.size() >= 1024) return VQ_ERROR_BUFFER_TOO_SMALL;
    return VQ_SUCCESS;
}

} // namespace tunedeck::vqapi
