/*
 * Moves script and listing text between the editor and a drive or controller. receive and capture
 * join a header and the reply into one text, and return nothing when there is no text to show.
 * transmit walks a script: textStart prepares each text, line carries out one directive, and a
 * nested file puts the rest of the current text on stack_ until its own end. These steps share
 * text_, scan_, macro_, out_ and the progress counters. A run leaves through endRun, directly or
 * by way of abortRun, so the output file is closed and the screen reset.
 */
#include "terminal/editor_transfer.h"

#include "comm/comm_library.h"
#include "comm/idle.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"

#include <platform/clock.h>
#include <platform/dialogs.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tunedeck::terminal {

namespace vb = tunedeck::vbrt;
namespace dlg = tunedeck::dialogs;
namespace CommLibrary = configurator::CommLibrary;
namespace TD3Routines = configurator::TD3Routines;
namespace CommReplies = configurator::CommReplies;
using configurator::kSerialDrive;

namespace {
void box(std::string text, std::string title, dlg::Icon icon = dlg::Icon::Exclamation) {
    dlg::MessageBoxRequest r;
    r.text = std::move(text);
    r.title = std::move(title);
    r.icon = icon;
    dlg::messageBox(r);
}

void timeoutBox() { box("Error - Communications Timeout", "Receive"); }

// Reads the bytes unchanged. An empty file gives an empty string, which the caller can tell from
// nullopt, the answer for a directory or a file that does not open.
std::optional<std::string> readFileBytes(const std::filesystem::path& p) {
    std::error_code ec;
    // Some platforms open a directory as a stream without complaint, so it is turned away before
    // the open.
    if (std::filesystem::is_directory(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}
}  // namespace

// Destroying this closes the stream, which is how closeOutput ends the file: it only lets go of
// out_.
struct EditorTransfer::Output {
    std::ofstream file;
};

HeaderInfo EditorTransfer::info(const Stamp& s) const {
    return {g_.gProductName, g_.gVersionText, s};
}

// Hands reply lines to take until the prompt ends the reply (true), the read fails (false) or take
// refuses a line (also true). A caller whose take can refuse must therefore keep its own flag to
// tell a stop from a full reply, as the Capture directive does with written.
bool EditorTransfer::readLines(const std::function<bool(const std::string&)>& take) {
    for (;;) {
        std::string line;
        int16_t err = 0;
        CommLibrary::SerialLineInput(line, 4, err, 1);
        if (err != 0) return err == 2;  // 2: the prompt ended the reply
        if (!take(line)) return true;
        // The callbacks in ui_ may be unset, so each is tested before it is called.
        if (ui_.spinBusy) ui_.spinBusy();
    }
}

// The serial line reader returns at once, reading nothing, on an axis behind a controller:
// a listing read there would never end.
bool EditorTransfer::serialOnly(const char* what) {
    if (g_.gControllerType == kSerialDrive) return true;
    box(std::string(what) + " can only be read from a drive on a serial line.", "Receive");
    return false;
}

// An over-long text is cut and the user told, but the cut text is still returned, so the result
// here always holds a value.
std::optional<EditorText> EditorTransfer::toEditor(std::string text, const char* title) {
    Limited l = limitToEditor(std::move(text));
    if (l.cut)
        box("The text holds more than 32000 characters; the editor shows only the first 32000.",
            title);
    return EditorText{std::move(l.text)};
}

// Reads the whole listing in one of two ways: line by line on a serial drive, or as one block
// through a controller. A listing that breaks off is dropped, not shown in part. A failed version
// query does not stop it: the header is then built with nullopt in that place.
std::optional<EditorText> EditorTransfer::receive(const Stamp& stamp) {
    if (!online()) return std::nullopt;
    // A line gone in mid-listing is said once; no time-out is reported after it.
    CommLibrary::LineRun run;
    auto busy = [&](bool b) { if (ui_.setBusy) ui_.setBusy(b); };
    // Each way out below passes through here, so the busy sign does not stay on and the focus
    // returns to the editor.
    auto done = [&] {
        busy(false);
        if (ui_.focusEditor) ui_.focusEditor();
    };
    busy(true);
    // Bytes left from an earlier exchange would otherwise be read as part of the replies below.
    CommLibrary::FlushSerialInput();
    busy(false);

    if (g_.gControllerType == kSerialDrive) {
        // A failed query becomes nullopt, so the header can tell no answer from an empty one.
        auto read = [](const char* name) -> std::optional<std::string> {
            std::string v;
            int16_t err = 0;
            CommLibrary::GetValue(std::string(name), v, err, 0);
            if (err != 0) return std::nullopt;
            return v;
        };
        const auto ver2 = read("VER 2");
        const auto ver1 = read("VER 1");
        std::string text = serialReceiveHeader(info(stamp), ver2, ver1);
        int16_t err = 0;
        // The prompt is left unread by the send, because it is what tells readLines that the
        // listing is over.
        CommLibrary::SendCommandNoPrompt(std::string("DUMP"), err, 1);
        const bool prompt = readLines([&](const std::string& line) {
            text += line + "\r\n";
            return true;
        });
        if (!prompt) {
            if (!run.lineGone()) timeoutBox();
            done();
            return std::nullopt;
        }
        auto out = toEditor(std::move(text), "Receive");
        done();
        return out;
    }

    std::optional<std::string> ver;
    {
        std::string answer;
        int16_t err = 0;
        TD3Routines::GetControllerText("?ver", answer, err, 0);
        if (err == 0) ver = answer;
    }
    std::string text = controllerReceiveHeader(info(stamp), ver);
    busy(true);
    std::string dump;
    int16_t err = 0;
    TD3Routines::GetControllerText("DUMP", dump, err, 1);
    std::optional<EditorText> out;
    if (err == 0) out = toEditor(text + dump, "Receive");
    done();
    return out;
}

// Sends the one command that captureSpec gives for this capture and gathers its reply, under a
// header where the spec asks for one. The serial check comes before anything is sent.
std::optional<EditorText> EditorTransfer::capture(Capture what, const Stamp& stamp) {
    if (!online()) return std::nullopt;
    const CaptureSpec spec = captureSpec(what);
    if (!serialOnly(spec.command)) return std::nullopt;
    CommLibrary::LineRun run;
    CommLibrary::FlushSerialInput();
    std::string text;
    if (spec.withHeader) {
        std::optional<std::string> ver2;
        std::string v;
        int16_t err = 0;
        CommLibrary::GetValue(std::string("VER 2"), v, err, 0);
        if (err == 0) ver2 = v;
        text = captureHeader(info(stamp), captureTitle(what, g_.gProductName), ver2);
    }
    int16_t err = 0;
    CommLibrary::SendCommandNoPrompt(std::string(spec.command), err, 1);
    const bool prompt = readLines([&](const std::string& line) {
        text += line + "\r\n";
        return true;
    });
    std::optional<EditorText> out;
    if (!prompt) {
        if (!run.lineGone()) timeoutBox();
    } else if (captureHasNoRecording(text)) {
        // The reply is tested together with the header already in text. A reply without a
        // recording gives a message and no text, so the caller has nothing to put in the editor.
        box(kNoRecordingMessage, g_.gCaptionString, dlg::Icon::None);
    } else {
        out = toEditor(std::move(text), "Receive");
    }
    // readLines may have left the busy sign turning, so it is cleared whatever the outcome.
    if (ui_.setBusy) ui_.setBusy(false);
    return out;
}

// ---------------------------------------------------------------------------------------
// Transmit

void EditorTransfer::transmit(const std::string& editorText) {
    // A line gone in mid-run is said once, and the run ends at once: nothing more reaches the
    // drive or the script output file.
    configurator::CommLibrary::LineRun run;
    // run_ points at a local variable, so Forget clears it on every way out of transmit and no
    // later call can follow a dangling pointer.
    run_ = &run;
    struct Forget {
        const configurator::CommLibrary::LineRun*& run;
        ~Forget() { run = nullptr; }
    } forget{run_};

    // State left from an earlier run would change this one: an old entry on stack_ would be
    // resumed at the end of this script, and old counts would falsify the progress.
    text_ = vb::Trim(editorText);
    total_ = 0;
    passed_ = 0;
    lineSent_ = false;
    closeOutput();
    stack_.StackClear();
    // A Cancel answered in an earlier box must not stop this run.
    g_.gSerialCancel = 0;

    // Empty while a text is newly started. A value marks the remainder of a text that named a
    // nested file and carries that text's macro flag; textStart also uses it to avoid counting the
    // remainder twice.
    std::optional<bool> resumedMacro;
    for (;;) {  // Text start
        // This runs once for each text, not once for the run, so a nested file and a resumed
        // remainder pass the same online and drive-enabled checks again.
        if (!textStart(resumedMacro)) {
            endRun();
            return;
        }
        bool restart = false;
        while (!restart) {  // line loop
            showRunProgress();
            // The abort key is looked at before each line is taken; while a line is being carried
            // out, only pause looks at it.
            if (ui_.escapePressed && ui_.escapePressed()) {
                abortRun();
                return;
            }
            auto l = scan_->next();
            if (!l) break;
            const std::string part = commandPart(*l);
            if (part.empty()) continue;
            const Flow flow = line(part);
            // Tested before the flow, so a lost line ends the run whatever the step returned, and
            // abortRun does not try to send its escape command on it.
            if (lineGone()) {
                endRun();
                return;
            }
            switch (flow) {
            case Flow::Next: break;
            case Flow::Restart: restart = true; break;
            case Flow::End: endRun(); return;
            case Flow::Abort: abortRun(); return;
            }
        }
        // text_ already holds the nested file. It starts without a resumed flag, so only its own
        // text decides whether it is a macro.
        if (restart) {
            resumedMacro.reset();
            continue;
        }
        // End of text: a nested file resumes the text that named it, with that text's macro
        // flag (the remainder is still part of the script that was started).
        passed_ += static_cast<std::int64_t>(scan_->position());
        if (!stack_.isEmpty()) {
            // Popped in the reverse of the order in which the Send directive pushed them: the flag
            // lies above the remainder.
            resumedMacro = stack_.pop() == "1";
            text_ = stack_.pop();
            continue;
        }
        // Only the end of the outermost text gets here, with macro_ again that text's flag. A
        // script with its output file still open ends with a beep; otherwise the save question
        // comes only if it is no macro and at least one plain command went through without error.
        if (out_) {
            closeOutput();
            dlg::beep();
        } else if (!macro_ && lineSent_) {
            dlg::MessageBoxRequest q;
            q.text = "Would you like to save all variables so they will be used on the next powerup?";
            q.title = "Variable Transmit";
            q.buttons = dlg::Buttons::YesNo;
            q.icon = dlg::Icon::Question;
            if (dlg::messageBox(q) == dlg::Result::Yes) TD3Routines::SaveToDrive();
        }
        endRun();
        return;
    }
}

// The macro flag belongs to the text being started; a remainder resumed after a nested file
// keeps the flag of the text it is the rest of, and a "#MACRO" at its own start makes it a
// macro as well.
bool EditorTransfer::textStart(std::optional<bool> resumedMacro) {
    // takeMacro stands on the left of the || so that it is called for every text, also when the
    // resumed flag is already true.
    macro_ = takeMacro(text_) || resumedMacro.value_or(false);
    if (!online()) return false;
    if (ui_.setBusy) ui_.setBusy(true);
    CommLibrary::FlushSerialInput();
    if (ui_.setBusy) ui_.setBusy(false);
    if (ui_.focusEditor) ui_.focusEditor();
    // A macro may be sent while the drive is enabled. Other text needs it disabled: Cancel, No, a
    // failed query or a failed disable ends the run before a line is sent.
    if (!macro_) {
        int16_t active = 0, err = 0;
        CommLibrary::GetDriveActive(active, err, 1);
        if (err != 0) return false;
        if (active != 0) {
            dlg::MessageBoxRequest q;
            q.text = "Is it OK to Disable the Drive?";
            q.title = "Variable Send";
            q.buttons = dlg::Buttons::YesNoCancel;
            q.icon = dlg::Icon::Question;
            const dlg::Result r = dlg::messageBox(q);
            if (r == dlg::Result::Cancel) return false;
            if (r == dlg::Result::No) {
                box("The variable transmission cannot be done with the drive enabled.",
                    "Variable Send", dlg::Icon::None);
                return false;
            }
            int16_t e = 0;
            if (g_.gControllerType == kSerialDrive)
                CommLibrary::SendCommand(std::string("DIS"), e, 1);
            else
                TD3Routines::SendAxisCommand(std::string("en=0"), e, 1);
            if (e != 0) return false;
        }
    }
    if (ui_.setBusy) ui_.setBusy(true);
    // A resumed remainder was counted with the text it is the rest of.
    if (!resumedMacro) total_ += static_cast<std::int64_t>(text_.size());
    // The scan is built after takeMacro has had text_, and total_ is taken from the same state of
    // it, so positions and total count the same characters.
    scan_.emplace(text_);
    showRunProgress();
    if (ui_.showProgress) ui_.showProgress(true);
    return true;
}

// The share of the run's texts passed: the progress goes on from where the run stands,
// through nested files and the remainders resumed after them.
void EditorTransfer::showRunProgress() {
    if (!ui_.setProgress) return;
    // passed_ holds the texts left behind and the scan adds the current one. A 100-character
    // script that starts a 100-character file at position 40 drops from 40% to 20%, as total_
    // grows to 200, and stands at (40 + 50) / 200 = 45% halfway through the file. Since passed_
    // takes over the old position shortly before scan_ is replaced, a call between the two would
    // count it twice.
    const std::int64_t at = passed_ + (scan_ ? static_cast<std::int64_t>(scan_->position()) : 0);
    // An empty script has a total of 0 and shows 0% instead of dividing by zero.
    const double f = total_ > 0 ? std::min(1.0, static_cast<double>(at) / static_cast<double>(total_)) : 0.0;
    ui_.setProgress(f, vb::FormatDecimal(vb::CStr(f * 100), "##0") + "%");
}

// The result steers the loop in transmit: Next takes the following line, Restart begins the text
// just put in text_, End stops the run, and Abort stops it and sends the escape command as well.
EditorTransfer::Flow EditorTransfer::line(const std::string& part) {
    const ScriptStep s = classify(part);
    switch (s.kind) {
    case Directive::Delay:
        // A delay with no argument, or one that Val reads as 0 or less, is skipped. The argument
        // is in milliseconds and may have a fraction, so 1500 waits one and a half seconds.
        if (s.hasBlank) {
            const double ms = vb::Val(s.argument);
            if (ms > 0 && !pause(std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double, std::milli>(ms))))
                return Flow::Abort;
        }
        return Flow::Next;
    case Directive::Pause:
        box(pauseText(s), "Editor Script Pause");
        return Flow::Next;
    case Directive::Print:
        // Without an argument an empty line is written.
        if (!openOutput() || !writeOutput(s.hasBlank ? s.argument : std::string()))
            return Flow::End;
        return Flow::Next;
    case Directive::MemRead: {
        if (!openOutput()) return Flow::End;
        std::string name = s.command, v;
        int16_t err = 0;
        CommLibrary::GetValue(name, v, err, 0);
        if (lineGone()) return Flow::End;
        // A value that cannot be read still gets its line in the file, so the lines keep step with
        // the directives.
        if (err != 0) v.clear();
        return writeOutput(memoryLine(v)) ? Flow::Next : Flow::End;
    }
    case Directive::Reset: {
        // Closed first, because some systems refuse to delete an open file. The next directive
        // that writes creates the file anew.
        closeOutput();
        std::error_code ec;
        std::filesystem::remove(local(kScriptFile), ec);
        return Flow::Next;
    }
    case Directive::Save: {
        if (!s.hasBlank) return Flow::Next;
        // The file is closed before it is read back. A later output directive opens it again in
        // append mode and adds to the same content.
        closeOutput();
        const auto bytes = readFileBytes(local(kScriptFile));
        // When the script file cannot be read, an error code is made here so that this case and a
        // failed write share one message and both end the run.
        std::error_code ec = bytes ? writeWhole(local(s.argument), *bytes)
                                   : std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) {
            box("Error writing the file: " + s.argument + "\r" + errorText(ec), "Editor Script",
                dlg::Icon::Critical);
            return Flow::End;
        }
        return Flow::Next;
    }
    case Directive::Send: {
        if (!s.hasBlank) return Flow::Next;
        // The file is read as the editor's Open reads it (a nested file is not shown in the
        // editor, so its size is not limited), and refused as Open refuses it: what is no
        // variable file would reach the drive as commands.
        LoadResult file = loadVariableFile(local(s.argument), kNoSizeLimit);
        switch (file.outcome) {
        case LoadOutcome::Loaded: break;
        case LoadOutcome::OpenFailed:
        case LoadOutcome::TooLarge:
            box("Tune Deck Cannot open file " + s.argument, "TUNE DECK", dlg::Icon::Critical);
            return Flow::Next;
        case LoadOutcome::NotText:
            box(notTextMessage(s.argument), "TUNE DECK", dlg::Icon::Critical);
            return Flow::Next;
        }
        // Each nesting level takes two entries, the remainder and then the macro flag. The
        // remainder must be taken from scan_ now, before the new text replaces it.
        if (!stack_.push(scan_->rest())) {
            box("Tune Deck Cannot open file " + s.argument + ": files are nested too deeply.",
                "TUNE DECK", dlg::Icon::Critical);
            return Flow::Next;
        }
        if (!stack_.push(macro_ ? "1" : "0")) {
            // Takes the remainder back, as the end of a text pops whole pairs and a lone entry
            // would put them out of step.
            stack_.pop();
            box("Tune Deck Cannot open file " + s.argument + ": files are nested too deeply.",
                "TUNE DECK", dlg::Icon::Critical);
            return Flow::Next;
        }
        // Only the part up to this directive counts as passed; the remainder is added when it has
        // been run.
        passed_ += static_cast<std::int64_t>(scan_->position());
        text_ = std::move(file.text);
        return Flow::Restart;
    }
    case Directive::Capture: {
        // Behind a controller the directive is reported and left out, and the script goes on.
        if (!serialOnly(s.command.c_str())) return Flow::Next;
        if (!openOutput()) return Flow::End;
        CommLibrary::FlushSerialInput();
        std::string cmd = s.command;
        int16_t err = 0;
        CommLibrary::SendCommandNoPrompt(cmd, err, 1);
        bool written = true;
        const bool prompt = readLines([&](const std::string& l) {
            // A failed write stops the reading, for which readLines returns true, so written is
            // needed to end the run. A time-out is only reported and the script continues.
            written = writeOutput(l);
            return written;
        });
        if (!written || lineGone()) return Flow::End;
        if (!prompt) timeoutBox();
        if (ui_.setBusy) ui_.setBusy(false);
        return Flow::Next;
    }
    case Directive::MotorKti: {
        std::string v;
        int16_t err = 0;
        CommLibrary::GetValue(std::string("MOTORTYPE"), v, err, 0);
        // A type that is no number is no rotary motor: the directive sends nothing.
        if (err == 0 && CommReplies::ParseVariableValue(v) == 0.0) {
            std::string cmd = part;
            int16_t e = 0;
            CommLibrary::SendCommand(cmd, e, 1);
        }
        return Flow::Next;
    }
    case Directive::MPhase:
        TD3Routines::SetMPhase(s.command);
        return Flow::Next;
    case Directive::Plain: {
        std::string cmd = part;
        int16_t err = 0;
        CommLibrary::SendCommand(cmd, err, 1);
        // lineSent_ later decides whether the save question is asked, so only a command that
        // succeeded sets it. A failed one does not stop the script unless gSerialCancel is set.
        if (err == 0) {
            lineSent_ = true;
            return Flow::Next;
        }
        return g_.gSerialCancel ? Flow::End : Flow::Next;
    }
    case Directive::ReadVariable: {
        if (!openOutput()) return Flow::End;
        std::string name = s.command, v;
        int16_t err = 0;
        CommLibrary::GetValue(name, v, err, 0);
        if (lineGone()) return Flow::End;
        if (err != 0) v.clear();
        return writeOutput(v) ? Flow::Next : Flow::End;
    }
    }
    return Flow::Next;
}

// A script's pause keeps the windows alive (a communication wait, with the line held so no
// poll starts an exchange meanwhile) and looks for the run's abort every moment, so a long
// pause neither freezes the screen nor outlasts the user's wish to stop. False: aborted.
bool EditorTransfer::pause(clock::Duration d) {
    constexpr auto kLook = std::chrono::milliseconds(50);
    clock::Clock& c = clock::current();
    const clock::Deadline until(c, d);
    configurator::LineWait holding;
    while (!until.expired()) {
        // The last sleep is cut to the time left: a delay of 120 ms sleeps about 50, 50 and 20 ms.
        configurator::idleSleep(std::min<clock::Duration>(kLook, until.remaining()), c);
        if (ui_.escapePressed && ui_.escapePressed()) return false;
    }
    return true;
}

// Opens the file at the first directive that needs it and keeps it open for the next ones. Append
// mode keeps lines from earlier runs until a Reset directive removes the file.
bool EditorTransfer::openOutput() {
    if (out_) return true;
    auto o = std::make_shared<Output>();
    o->file.open(local(kScriptFile), std::ios::binary | std::ios::app);
    if (!o->file) {
        box(std::string("Tune Deck Cannot open file ") + kScriptFile + "\r" +
                std::error_code(errno, std::generic_category()).message(),
            "TUNE DECK", dlg::Icon::Critical);
        return false;
    }
    out_ = std::move(o);
    return true;
}

// Needs a successful openOutput first, since out_ is used without a test. The flush after each
// line makes a full disk show at the line that met it.
bool EditorTransfer::writeOutput(const std::string& line) {
    // Cleared so that the message does not name an older error; EIO is used when the stream fails
    // without setting errno.
    errno = 0;
    out_->file << line << "\r\n";
    out_->file.flush();
    if (out_->file) return true;
    box(std::string("Error writing the file: ") + kScriptFile + "\r" +
            std::error_code(errno ? errno : EIO, std::generic_category()).message(),
        "TUNE DECK", dlg::Icon::Critical);
    return false;
}

void EditorTransfer::closeOutput() { out_.reset(); }

// A relative name is taken from folder_, so a.txt with the folder /data is /data/a.txt. An
// absolute name, or an empty folder_, leaves the name as it is.
std::filesystem::path EditorTransfer::local(const std::string& name) const {
    const std::filesystem::path p(name);
    return p.is_absolute() || folder_.empty() ? p : folder_ / p;
}

// It also runs when textStart fails, before the progress has been shown.
void EditorTransfer::endRun() {
    closeOutput();
    if (ui_.showProgress) ui_.showProgress(false);
    if (ui_.setProgress) ui_.setProgress(0, "0%");
    if (ui_.setBusy) ui_.setBusy(false);
    if (ui_.focusEditor) ui_.focusEditor();
}

// Sends the escape command before the usual ending. If that fails, pending input is discarded so
// that it does not run into the next exchange.
void EditorTransfer::abortRun() {
    std::string esc = g_.gEsc;
    int16_t err = 0;
    CommLibrary::SendCommand(esc, err, 0);
    if (err != 0) CommLibrary::FlushSerialInput();
    endRun();
}

}  // namespace tunedeck::terminal
