// Error ids of the Ethernet control server. Clients see them as 0x810000 | id; a
// controller's own error reply is 0x30027.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::lanbox {

inline constexpr int32_t kServerErrorBase = 0x810000;
inline constexpr int32_t kControllerErrorReply = 0x30027;

enum ErrorId : int32_t {
    kErrNone = 0,
    kErrPoolFile = 204,
    kErrInvalidAddress = 209,
    kErrTableFull = 212,
    kErrPoolExhausted = 289,
    kErrCreatePipe = 314,
    kErrCreateThread = 316,
    kErrConnectOther = 335,
    kErrMutexTimedOut = 362,
    kErrMutexFailed = 363,
    kErrNoKeepAlive = 364,
    kErrSendFileOpen = 367,
    kErrSendFileNoPort = 368,
    kErrSendFileSocket = 369,
    kErrSendFileConnect = 370,
    kErrSendFileBlocking = 371,
    kErrSendFileOptions = 372,
    kErrSendFileSize = 373,
    kErrSendFileAck = 374,
    kErrRetrieveFileCreate = 375,
    kErrRetrieveFileNoPort = 376,
    kErrRetrieveFileSocket = 377,
    kErrRetrieveFileConnect = 378,
    kErrRetrieveFileBlocking = 379,
    kErrRetrieveFileOptions = 380,
    kErrRetrieveFileSize = 381,
    kErrRetrieveFileData = 382,
    kErrReadDataTimedOut = 384,
    kErrBadIndex = 388,
    kErrNoController = 389,
};

// The server's own text of an id, or nothing: its own rows and the socket-error families
// (217-288, 293-361: the family's prefix, two blanks, the socket error's description).
std::optional<std::string> ownErrorText(int32_t id);

} // namespace tunedeck::lanbox
