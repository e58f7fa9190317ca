// Delivery of controllers' asynchronous messages to the program's handler window, and the
// table, shared by every process that uses the library, that pairs handler windows with the
// Ethernet controllers whose messages they receive.
#pragma once

#include <cstdint>
#include <string>

namespace tunedeck::vqapi {

// The shared table: 5 rows, each an Ethernet controller's name ("IP:" and its address, at
// most 29 characters, empty for a free row) and 10 handler slots. A slot carries the window
// and the process that registered it, since window handles only mean something in their
// own process; slots of processes that are gone are cleared whenever the table is found
// full and when a process first attaches to it.
struct HandlerTableSlot {
    int32_t pid;
    uint32_t reserved;
    uint64_t startTime;
    uint32_t window;
    uint32_t pad;
};
struct HandlerTableRow {
    char name[30];
    char pad[2];
    HandlerTableSlot slots[10];
};
struct HandlerTableLayout {
    HandlerTableRow rows[5];
};
inline constexpr uint32_t kHandlerTableLayoutTag = 1;
// The block's name; the environment variable TUNEDECK_VQAPI_HANDLER_TABLE overrides it (read
// once, when the process first uses the table).
inline constexpr const char* kHandlerTableName = "vqapi32.handlers";

// For the Ethernet control server client: posts an Ethernet controller's message (text cut
// to 741 characters, type character as given) to the current context's handler window when
// forwarding is on and that window of this process is registered for `controllerName`.
// True when a message was posted.
__attribute__((visibility("default"))) bool postControllerMessage(const std::string& controllerName,
                                                                  const std::string& text,
                                                                  char type);

} // namespace tunedeck::vqapi
