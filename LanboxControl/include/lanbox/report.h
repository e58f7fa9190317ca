// How the server's threads make a problem known. A server thread never shows a box: the
// text goes to the log (platform/log.h) under the title it would have carried, and, where
// the server keeps a log file of its own, to that file through the installed writer.
#pragma once

#include <functional>
#include <string_view>

namespace tunedeck::lanbox {

// Logs `text` (with `title` as context) at error level; with `toServerLog` also hands the
// text to the server log writer, when one is installed.
void reportProblem(std::string_view title, std::string_view text, bool toServerLog = false);

// Installs the writer of the server's own log file (one line per call); returns the
// previous one. Empty: none.
using ServerLogWriter = std::function<void(std::string_view)>;
ServerLogWriter setServerLogWriter(ServerLogWriter writer);

} // namespace tunedeck::lanbox
