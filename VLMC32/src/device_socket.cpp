// The connection to the driver process over its card socket. The driver process and its
// local RPC transport are not available in this build yet, so a card socket cannot be
// opened: every open reports that the device is not there, as with no driver installed.
#include "state.h"

namespace tunedeck::vlmc32 {

std::unique_ptr<DeviceConnection> openSocketConnection(const std::string& /*socketPath*/, uint32_t& error) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

} // namespace tunedeck::vlmc32
