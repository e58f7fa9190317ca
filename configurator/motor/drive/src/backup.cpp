/*
 * Sends DUMP and gathers the reply line by line until the line reader reports an error, whose code
 * then decides the result.
 */
#include "motor/drive/backup.h"

#include "comm/comm_library.h"
#include "comm/globals.h"

namespace tunedeck::configurator::drivecfg {

DumpResult ReadSerialDump(std::string& text, const std::function<void()>& perLine, int* lines) {
    CommLibrary::LineRun run;
    CommLibrary::FlushSerialInput();
    text.clear();
    if (lines) *lines = 0;
    int16_t err = 0;
    CommLibrary::SendCommandNoPrompt("DUMP", err, 1);
    if (run.lineGone()) return DumpResult::LineGone;
    if (err != 0) return DumpResult::NotSent;
    for (;;) {
        std::string line;
        err = 0;
        CommLibrary::SerialLineInput(line, 4, err, 1);
        // What `line` holds at the error is dropped, so the prompt stays out of the backup text.
        if (err != 0) break;
        text += line + globals().gCrLf;
        if (lines) ++*lines;
        if (perLine) perLine();
    }
    if (run.lineGone()) return DumpResult::LineGone;
    // kCommTimeOutPart is taken as the prompt reached; another error means the listing broke off.
    return err == kCommTimeOutPart ? DumpResult::Complete : DumpResult::Broken;
}

} // namespace tunedeck::configurator::drivecfg
