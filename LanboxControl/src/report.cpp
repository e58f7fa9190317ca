/*
 * Logs each problem as an error and, on request, also passes its text, without the title, to one
 * replaceable writer shared by all threads.
 */
#include "lanbox/report.h"

#include <mutex>
#include <string>

#include "platform/log.h"

namespace tunedeck::lanbox {

namespace {
std::mutex g_writerLock;
ServerLogWriter g_writer;
} // namespace

ServerLogWriter setServerLogWriter(ServerLogWriter writer) {
    std::lock_guard<std::mutex> g(g_writerLock);
    // Leaves the previous writer in the parameter, so the caller can restore it later.
    std::swap(writer, g_writer);
    return writer;
}

void reportProblem(std::string_view title, std::string_view text, bool toServerLog) {
    std::string line(title);
    line += ": ";
    line += text;
    log::write(log::Level::Error, "LanboxControl", line);
    if (!toServerLog) return;
    ServerLogWriter writer;
    {
        // Only the copy is made under the lock; the writer runs unlocked, so it may call
        // setServerLogWriter without deadlock, but can still run just after being replaced.
        std::lock_guard<std::mutex> g(g_writerLock);
        writer = g_writer;
    }
    if (writer) writer(text);
}

} // namespace tunedeck::lanbox
