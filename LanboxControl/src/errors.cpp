/*
 * Turns a numeric error id into readable text, or into an empty optional when the id is unknown.
 * Ids with a text of their own sit in one flat table of pairs; ids for socket failures are grouped
 * into runs of consecutive numbers, where the position in the run selects the description. A
 * lookup tries the flat table first and then the runs, so an id found in both gets the flat text.
 * The tables are only read after they are built, so lookups share no changing state.
 */
#include "lanbox/errors.h"

#include <utility>
#include <vector>

namespace tunedeck::lanbox {

namespace {

// Searched from top to bottom by ownErrorText, so the order has no effect on the result, but with
// a repeated id the first entry would win. The gaps in the numbering, such as 217 to 288, are
// filled by kFamilies. The texts are handed out exactly as written, including doubled and trailing
// blanks, so tidying one changes what callers receive.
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

// The socket-error families: each row is the family's prefix, two blanks and the
// description of one Windows Sockets error as the function that failed documents it; the
// last row of a family stands for any other error. A null row belongs to the own table.
struct Family {
    // Id of row 0. The family covers first up to first + rows.size() - 1, so 217 with five rows
    // ends at 221 and the next family can begin at 222.
    int32_t first;
    // Ends in a colon without a blank, because familyText puts the two blanks in when it joins
    // prefix and row.
    const char* prefix;
    // The index is the id's offset from first, so order is part of the meaning: inserting or
    // removing a row in the middle renumbers every row after it. The pointers are not owned and
    // must refer to string literals or other text that lives as long as the program.
    std::vector<const char*> rows;
};

// Shared by all families except 217, which reports the failure of the startup call itself. In 222
// it is the second row, id 223; elsewhere it is the first.
constexpr const char* kNotInitialised =
    "A successful WSAStartup call must occur before using this function.";
// Not used by socketRows, whose wording also names the service provider, nor by 342, whose literal
// ends in a blank. Replacing those literals with this constant would alter the texts of 238, 294
// and 343.
constexpr const char* kNetDown = "The network subsystem has failed.";
// Family 217 words this condition differently, at id 219, and keeps its own literal.
constexpr const char* kInProgress =
    "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
    "processing a callback function.";
// Family 336 has a literal of its own for this, naming the descriptor s, at id 339.
constexpr const char* kNotSocket = "The descriptor is not a socket.";
// Used by the two send families, as ids 271 and 354. Close and connect describe their nonblocking
// cases in other words at 287 and 333.
constexpr const char* kWouldBlock =
    "The socket is marked as nonblocking and the requested operation would block.";
// Gives ids 235, 262 and 345. The close and connect families carry slightly different sentences
// for a cancelled call, at 286 and 320.
constexpr const char* kIntr =
    "A blocking Windows Sockets 1.1 call was canceled through WSACancelBlockingCall.";
// Third row in both send families, so it answers 260 and 344.
constexpr const char* kSendAccess =
    "The requested address is a broadcast address, but the appropriate flag was not set. Call "
    "setsockopt with the SO_BROADCAST parameter to allow the use of the broadcast address.";
// Ids 266 and 349. Socket creation and connect add what could not be done as a second sentence, so
// they do not share this text.
constexpr const char* kNoBuffers = "No buffer space is available.";
// Ids 269 and 352, one for each send family.
constexpr const char* kOpNotSupported =
    "MSG_OOB was specified, but the socket is not stream-style such as type SOCK_STREAM, OOB "
    "data is not supported in the communication domain associated with this socket, or the "
    "socket is unidirectional and supports only receive operations.";
// Ids 272 and 355, directly after the kWouldBlock row in both send families.
constexpr const char* kMsgSize =
    "The socket is message oriented, and the message is larger than the maximum supported by "
    "the underlying transport.";
// Ids 273 and 356. It concerns a single host; kNetUnreach is the text for a whole network.
constexpr const char* kHostUnreach = "The remote host cannot be reached from this host at this time.";
// Ids 274 and 358. The offsets differ, 16 against 16 only by chance of the rows before them, so
// count from each family's own first id.
constexpr const char* kConnAborted =
    "The virtual circuit was terminated due to a time-out or other failure. The application "
    "should close the socket as it is no longer usable.";
// Ids 275 and 359, following kConnAborted in both families.
constexpr const char* kConnReset =
    "The virtual circuit was reset by the remote side executing a hard or abortive close. For "
    "UDP sockets, the remote host was unable to deliver a previously sent UDP datagram and "
    "responded with a \"Port Unreachable\" ICMP packet. The application should close the socket "
    "as it is no longer usable.";
// Second to last row of both send families, ids 280 and 360. A connect that times out has a
// different text, at 332.
constexpr const char* kSendTimedOut =
    "The connection has been dropped, because of a network failure or because the system on the "
    "other end went down without notice.";
// Used by the datagram send at 279 and by connect at 329; the 342 family has no such row.
constexpr const char* kNetUnreach = "The network cannot be reached from this host at this time.";

// socket(): the RBOOTP socket and the controller object's socket share the rows.
std::vector<const char*> socketRows(const char* unknown) {
    // Eleven rows, so the families starting at 237 and 293 end at 247 and 303, and 'unknown' lands
    // on those last ids. It is a parameter because the two families word it differently, "Unknown
    // Error" and "Unknown Reason". A row added here lengthens both families at once: the first
    // would then run into 248, and the second into 304.
    return {kNotInitialised, "The network subsystem or the associated service provider has failed.",
            "The specified address family is not supported.", kInProgress,
            "No more socket descriptors are available.",
            "No buffer space is available. The socket cannot be created.",
            "The specified protocol is not supported.",
            "The specified protocol is the wrong type for this socket.",
            "The specified socket type is not supported in this address family.",
            "The file handle supplied is not valid.", unknown};
}

// setsockopt(): the broadcast option and the controller object's options.
std::vector<const char*> setOptionRows(const char* unknown) {
    // Ten rows, giving 248 to 257 and 304 to 313. The offsets are the same in both families: a
    // time-out under SO_KEEPALIVE is offset 5, so it is 253 for the broadcast option and 309 for
    // the controller object. The pointer in 'unknown' is stored, not its text, so it has to stay
    // valid for the life of the table.
    return {kNotInitialised, kNetDown,
            "optval is not in a valid part of the process address space or optlen parameter is too "
            "small.",
            kInProgress, "level is not valid, or the information in optval is not valid.",
            "Connection has timed out when SO_KEEPALIVE is set.",
            "The option is unknown or unsupported for the specified provider or socket (see "
            "SO_GROUP_PRIORITY limitations).",
            "Connection has been reset when SO_KEEPALIVE is set.", kNotSocket, unknown};
}

// Ranges must not overlap, since familyText stops at the first family that contains the id.
// Several families touch: 237 has eleven rows and 248 starts right behind it. Others leave room
// for the flat table, as 282 with seven rows ends at 288 and 289 to 292 have their own texts. The
// vectors make this table run-time initialised, unlike the constexpr kTexts, so a lookup must not
// come from another file's static initialiser, which may run earlier.
const Family kFamilies[] = {
    {217, "Sockets initialization failed:",
     {"The underlying network subsystem is not ready for network communication.",
      "The version of Windows Sockets support requested is not provided by this particular "
      "Windows Sockets implementation.",
      "A blocking Windows Sockets 1.1 operation is in progress.",
      "Limit on the number of tasks supported by the Windows Sockets implementation has been "
      "reached.",
      "The lpWSAData is not a valid pointer."}},
    {222, "Retrieving host name failed:",
     {"The name parameter is not a valid part of the user address space, or the buffer size "
      "specified by namelen parameter is too small to hold the complete host name.",
      kNotInitialised, kNetDown, kInProgress, "Uknown reason."}},
    {227, "Retrieving list of Host IP addresses failed:",
     {kNotInitialised, kNetDown, "Authoritative answer host not found.",
      "Nonauthoritative host not found, or server failure.", "A nonrecoverable error occurred.",
      "Valid name, no data record of requested type.", kInProgress,
      "The name parameter is not a valid part of the user address space.", kIntr,
      "Unknown Reason"}},
    {237, "RBOOTP socket creation failed:", socketRows("Unknown Error")},
    {248, "RBOOTP socket set options failed:", setOptionRows("Unknown Error")},
    {258, "RBOOTP socket send to failed:",
     {kNotInitialised, kNetDown, kSendAccess,
      "An unknown flag was specified, or MSG_OOB was specified for a socket with SO_OOBINLINE "
      "enabled.",
      kIntr, kInProgress,
      "The buf or to parameters are not part of the user address space, or the tolen parameter "
      "is too small.",
      "The connection has been broken due to keep-alive activity detecting a failure while the "
      "operation was in progress.",
      kNoBuffers, "The socket is not connected (connection-oriented sockets only).", kNotSocket,
      kOpNotSupported,
      "The socket has been shut down; it is not possible to sendto on a socket after shutdown "
      "has been invoked with how set to SD_SEND or SD_BOTH.",
      kWouldBlock, kMsgSize, kHostUnreach, kConnAborted, kConnReset,
      "The remote address is not a valid address, for example, ADDR_ANY.",
      "Addresses in the specified family cannot be used with this socket.",
      "A destination address is required.", kNetUnreach, kSendTimedOut, "Unknown Error"}},
    {282, "RBOOTP socket close failed:",
     {kNotInitialised, kNetDown, kNotSocket, kInProgress,
      "The (blocking) Windows Socket 1.1 call was canceled through WSACancelBlockingCall.",
      "The socket is marked as nonblocking and SO_LINGER is set to a nonzero time-out value.",
      "Unknown Error."}},
    {293, "Controller object socket creation failed:", socketRows("Unknown Reason")},
    {304, "Controller object socket set options failed:",
     setOptionRows("Unknown Reason")},
    {317, "Controller object could not connect to socket:",
     {kNotInitialised, kNetDown,
      "The socket's local address is already in use and the socket was not marked to allow "
      "address reuse with SO_REUSEADDR.",
      "The blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.",
      kInProgress, "A nonblocking connect call is in progress on the specified socket.",
      "The remote address is not a valid address (such as ADDR_ANY).",
      "Addresses in the specified family cannot be used with this socket.",
      nullptr,  // a refusal: the own text of 325
      "The name or the namelen parameter is not a valid part of the user address space, the "
      "namelen parameter is too small, or the name parameter contains incorrect address format "
      "for the associated address family.",
      "The parameter s is a listening socket.",
      "The socket is already connected (connection-oriented sockets only).", kNetUnreach,
      "No buffer space is available. The socket cannot be connected.", kNotSocket,
      "Attempt to connect timed out without establishing a connection.",
      "The socket is marked as nonblocking and the connection cannot be completed immediately.",
      "Attempt to connect datagram socket to broadcast address failed because setsockopt option "
      "SO_BROADCAST is not enabled.",
      "Unknown Reason"}},
    {336, "Controller object could not set I/O for socket:",
     {kNotInitialised, kNetDown, kInProgress, "The descriptor s is not a socket.",
      "The argp parameter is not a valid part of the user address space.", "Unknown Reason"}},
    {342, "Execute command failed on socket send:",
     {kNotInitialised, "The network subsystem has failed. ", kSendAccess, kIntr, kInProgress,
      "The buf parameter is not completely contained in a valid part of the user address space.",
      "The connection has been broken due to the keep-alive activity detecting a failure while "
      "the operation was in progress.",
      kNoBuffers, "The socket is not connected.", kNotSocket, kOpNotSupported,
      "The socket has been shut down; it is not possible to send on a socket after shutdown has "
      "been invoked with how set to SD_SEND or SD_BOTH.",
      kWouldBlock, kMsgSize, kHostUnreach,
      "The socket has not been bound with bind, or an unknown flag was specified, or MSG_OOB was "
      "specified for a socket with SO_OOBINLINE enabled.",
      kConnAborted, kConnReset, kSendTimedOut, "Unknown Error"}},
};

// Finds the family whose range holds the id and joins its prefix to the row. For 260 the family is
// 258 with 24 rows, the offset is 2, and the result is "RBOOTP socket send to failed:", two blanks
// and the kSendAccess sentence.
std::optional<std::string> familyText(int32_t id) {
    for (const auto& f : kFamilies) {
        // The upper bound is exclusive. The cast keeps the sum signed; with an unsigned size the
        // comparison would mix signs and a negative id could look huge.
        if (id < f.first || id >= f.first + static_cast<int32_t>(f.rows.size())) continue;
        // Cannot go out of range, because the test above leaves only offsets from 0 to rows.size()
        // - 1.
        const char* row = f.rows[static_cast<size_t>(id - f.first)];
        // Has to come before the join, as building a string from a null pointer is undefined. The
        // null row is offset 8 of family 317, which keeps the rows behind it on their ids: without
        // the placeholder 326 would slide to 325.
        if (!row) return std::nullopt;
        return std::string(f.prefix) + "  " + row;
    }
    // Reached for ids outside all the ranges, such as 289 or 500.
    return std::nullopt;
}

} // namespace

// The entry point for both tables. An empty result means that neither knows the id, so the caller
// has to supply a fallback.
std::optional<std::string> ownErrorText(int32_t id) {
    // Running this before familyText is what gives 325 its text, since the family row for that id
    // is null.
    for (const auto& [key, text] : kTexts)
        if (key == id) return std::string(text);
    // For example 331 is missing from kTexts and resolves here to offset 14 of family 317, the
    // kNotSocket row.
    return familyText(id);
}

} // namespace tunedeck::lanbox
