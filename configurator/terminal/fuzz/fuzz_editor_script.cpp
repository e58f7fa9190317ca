// An editor text run as a transmit script, and terminal output, on arbitrary bytes: the line
// walk, the command part, the directive rules, the memory-read literal, the print lines and
// the terminal display in every data mode. None may crash; the line walk must give back the
// text it was handed, and the display must stay under its cap.
#include "terminal/editor_files.h"
#include "terminal/engines.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tunedeck::terminal;
using namespace tunedeck::configurator::terminal;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string script = text;
    takeMacro(script);
    LineScanner lines(script);
    std::string walked;
    while (auto line = lines.next()) {
        walked += *line;
        if (lines.lineEnd() != 0) {
            walked += '\n';
            check(lines.lineEnd() == static_cast<std::int64_t>(walked.size()));
        }
        const std::string part = commandPart(*line);
        check(part.size() <= line->size());
        if (part.empty()) continue;
        const ScriptStep step = classify(part);
        if (step.kind == Directive::Pause) pauseText(step);
        if (step.kind == Directive::MemRead) {
            ampersandLiteral(step.argument);
            memoryLine(step.argument);
        }
    }
    check(walked + lines.rest() == script);

    ampersandLiteral(text);
    memoryLine(text);
    editorPrintLines(text);

    // The terminal's display of the same bytes as a drive's output, in one or two chunks.
    StringSink box;
    DisplayState state;
    DisplayOptions options;
    // The margins the Right Margin box lets through (2 to 200).
    options.rightMargin = static_cast<int16_t>(mode & 0x80 ? 200 : 2 + (mode & 0x3F));
    options.showSpace = mode & 0x40;
    options.forceCrLf = mode & 0x20;
    const int16_t dataMode = static_cast<int16_t>(mode % 5);
    const size_t half = text.size() / 2;
    AppendTerminalText(box, dataMode, std::string_view(text).substr(0, half), options, state);
    AppendTerminalText(box, dataMode, std::string_view(text).substr(half), options, state);
    check(box.text.size() <= kTerminalSizeCap + 64 * text.size() + 64);
    return 0;
}
