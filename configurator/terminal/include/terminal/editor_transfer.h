// The parameter editor's traffic with the current axis: receiving all variables, the four
// captures and the transmit run with its script directives. No Qt: the screen hands in what
// a run shows (pointer, progress panel, focus) as plain callbacks, and boxes go through the
// dialogs service.
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "terminal/editor_files.h"

#include <platform/clock.h>
#include <platform/vbrt.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tunedeck::terminal {

// What a transfer touches on the screen. Every callback may be left empty.
struct EditorUi {
    std::function<void(bool busy)> setBusy;
    std::function<void()> spinBusy;
    std::function<void()> focusEditor;
    std::function<void(bool shown)> showProgress;
    // Filled part (0 to 1) and the label text ("37%").
    std::function<void(double fraction, const std::string& label)> setProgress;
    // Looked at between lines of a run and during its pauses: true aborts it (the Esc key,
    // the screen's Stop button).
    std::function<bool()> escapePressed;
};

// The text a receive or capture produced for the editor.
struct EditorText {
    std::string text;
};

class EditorTransfer {
public:
    // `folder` is the program's current folder, where the script output file lies and the
    // file names of #SEND and #SAVE without a folder are found (empty: the working folder).
    EditorTransfer(configurator::Globals& g, EditorUi ui, std::filesystem::path folder = {})
        : g_(g), ui_(std::move(ui)), folder_(std::move(folder)) {}

    // Receives all variables of the current axis (on-line only). A text means the editor
    // shows it; nullopt leaves the editor as it is. A text over the editor limit is cut and
    // the user told.
    std::optional<EditorText> receive(const Stamp& stamp = Stamp::now());
    // One capture (LIST, MLIST, GET, EDS) on a serial drive; nullopt as above.
    std::optional<EditorText> capture(Capture what, const Stamp& stamp = Stamp::now());

    // Sends `editorText` to the current axis line by line, running its directives.
    // "~SCRIPT.DAT", #SEND and #SAVE names are taken from the program's current folder.
    void transmit(const std::string& editorText);

    // Script output file name.
    static constexpr const char* kScriptFile = "~SCRIPT.DAT";

private:
    enum class Flow { Next, Restart, End, Abort };
    bool online() const { return g_.gCommMode == configurator::kOnLine; }
    HeaderInfo info(const Stamp& s) const;
    // Reads reply lines after a command sent without prompt wait; false on time-out.
    bool readLines(const std::function<bool(const std::string&)>& take);
    bool serialOnly(const char* what);
    std::optional<EditorText> toEditor(std::string text, const char* title);

    // transmit
    // `resumedMacro`: the flag of the text a resumed remainder belongs to (nothing for a text
    // started anew).
    bool textStart(std::optional<bool> resumedMacro = std::nullopt);
    void showRunProgress();
    // The transmit's line was found gone (said once by the communication layer): the run ends.
    bool lineGone() const { return run_ && run_->lineGone(); }
    Flow line(const std::string& part);
    bool pause(clock::Duration d);
    bool openOutput();
    bool writeOutput(const std::string& line);
    void closeOutput();
    void endRun();
    void abortRun();

    // A name of a script in the current folder.
    std::filesystem::path local(const std::string& name) const;

    configurator::Globals& g_;
    EditorUi ui_;
    std::filesystem::path folder_;

    // run state
    std::string text_;
    std::optional<LineScanner> scan_;
    // Progress: the characters of the run's texts passed before the current text's scan
    // began, and the sum of the lengths of the texts started (a resumed remainder is part of
    // a text counted already).
    std::int64_t passed_ = 0, total_ = 0;
    bool macro_ = false, lineSent_ = false;
    const configurator::CommLibrary::LineRun* run_ = nullptr;
    struct Output;
    std::shared_ptr<Output> out_;
    vbrt::clsStack stack_;
};

}  // namespace tunedeck::terminal
