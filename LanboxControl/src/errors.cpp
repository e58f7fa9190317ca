#include "lanbox/errors.h"

#include <utility>

namespace tunedeck::lanbox {

namespace {

constexpr std::pair<int32_t, const char*> kTexts[] = {
    {100, "LanboxControl"},
    {201, "IPTable Class"},
    {203, "Sockets initialization failed: Unknown Reason"},
    {204, "Failed to open IP Pool file"},
    {205, "Async pipe creation failed"},
    {207, "Connect socket failed"},
    {208, "Create thread failed"},
    {209, "Invalid or Nonexistent IP address in IP table"},
    {210, "NULL pipe handle in IP table"},
    {211, "NULL controller pointer in IP table"},
    {212, "Maximum number of devices achieved"},
    {213, "IP address already assigned controller object"},
    {214, "Async pipe handle not found in table"},
    {215, "Create socket failed"},
    {216, "CLI pipe creation failed"},
    {289, "RBOOTP IP allocation failed:  There are not enough IP addresses in the IP file to support the number of MCs on network."},
    {290, "TCPIP CreateController Failed: Mutex timed out."},
    {291, "TCPIP CreateController Failed: Mutex wait failed"},
    {292, "TCPIP CreateController Failed: Release Mutex failed."},
    {314, "Controller object CLI pipe creation failed:  Unknown Reason"},
    {315, "CLI pipe creation failed"},
    {316, "Controller object message handler thread creation failed:  Unknown Reason"},
    {325, "Could not connect to the controller.  Most likely someone else is connected to the controller already."},
    {362, "Controller Execute command failed:  Mutex timed out  "},
    {363, "Controller Execute command failed:  Mutex failed"},
    {364, "Execute command failed:  Host did not receive keep alive from controller.  Most likely, the controller is off-line or not connected to the network."},
    {365, "IExecuteCmdResponse Failed:  CLI Read handle not located in IP table."},
    {366, "IExecuteCmdResponse Failed:  Zero length command can not be executed."},
    {367, "Send file failed:  Failed to open the file on the host."},
    {368, "Send file failed:  Failed to retrieve port from device."},
    {369, "Send file failed:  Failed to open socket."},
    {370, "Send file failed:  Failed to connect to open socket."},
    {371, "Send file failed:  Failed to put socket into blocking mode."},
    {372, "Send file failed:  Failed to set the socket options."},
    {373, "Send file failed:  Failed to send the file size."},
    {374, "Send file failed:  Failed to receive ACK from device."},
    {375, "Retrieve file failed:  Failed to create file on host."},
    {376, "Retrieve file failed:  Failed to retrieve port from device."},
    {377, "Retrieve file failed:  Failed to create socket."},
    {378, "Retrieve file failed:  Failed to connect to open socket."},
    {379, "Retrieve file failed:  Failed to put socket into blocking mode."},
    {380, "Retrieve file failed:  Failed to set the socket options."},
    {381, "Retrieve file failed:  Failed to receive the file size from device."},
    {382, "Retrieve file failed:  Failed to copy file from device to host."},
    {383, "The server attempted to receive the message header from the device, but the operation timed out."},
    {384, "The server attempted to receive the message data from the device, but the operation timed out."},
    {385, "The server attempted to receive the message header from the device, but PeekNamedPipe failed."},
    {386, "The server attempted to receive the message data from the device, but PeekNamedPipe failed."},
    {387, "Accessing the IP table failed: There was an attempt to access the table with a NULL index pointer."},
    {388, "Accessing the IP table failed:  There was an attempt to access the table with an invalid index number."},
    {389, "There is not an open connection to the controller at the requested IP address.  Please reestablish communication by restarting your application."},
    {390, "TCPIP Control InitializeController failed:  Mutex timed out."},
    {391, "TCPIP Control InitializeController failed:  Mutex failed."},
    {392, "TCPIP Control InitializeController failed:  There was no controller found during RBOOTP at the IP address you requested.  In addition, the mutex failed also."},
    {393, "TCPIP Control InitializeController failed:   There was no controller found during RBOOTP at the IP address you requested."},
    {394, "TCPIP Control InitializeController failed:  Release Mutex failed."},
    {395, "TCPIP Control InitializeController failed:  You must specify a valid IP address or Serial Number"},
    {396, "TCPIP Control InitializeController failed:  The serial number that was specified could not be found."},
    {397, "TCPIP Control ReconnectController failed:  There was no controller at the index requested."},
    {398, "TCPIP Control ReconnectController failed:  There was no serial number at the index requested."},
    {399, "CreateController failed:  Could not add an IP entry for a serial connection to the IP table."},
    {400, "CreateController failed:  Could not find the serial entry in the IP table."},
    {401, "InitializeController:  Invalid Pointer passed to function"},
    {402, "Critical Error:  IPTableMutex failed."},
    {403, "Critical Error:  IPTableMutex timed out."},
    {404, "TCPIP Control InitializeController failed:  The controller name that was specified could not be found."},
    {405, "TCPIP Control InitializeController failed:  The DIP switch that was specified could not be found."},
    {406, "Cannot reconnect to controller.  The controller has not been found on the network yet.   Please confirm that the controller is online and available on the network, then try again."},
};

} // namespace

std::optional<std::string> ownErrorText(int32_t id) {
    for (const auto& [key, text] : kTexts)
        if (key == id) return std::string(text);
    return std::nullopt;
}

} // namespace tunedeck::lanbox
