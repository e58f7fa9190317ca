/*
 * Answers dialog requests from a queue filled beforehand, and records each request so that it can
 * be checked later. The answer and cancel methods append to one queue shared by all kinds of
 * dialog, so answers must be queued in the order the requests will come. take() removes the head
 * if its kind fits; otherwise the mistake goes through scriptError() and the dialog gets its
 * unattended answer or a cancel. `m_` guards all of this state and is not recursive, so
 * scriptError() must be called without it.
 */
#include "platform/dialogs.h"

#include "platform/log.h"

#include <algorithm>

namespace tunedeck::dialogs {

ScriptedProvider& ScriptedProvider::push(Answer a) {
    std::lock_guard g(m_);
    script_.push_back(std::move(a));
    return *this;
}

ScriptedProvider& ScriptedProvider::answer(Result r) { return push(r); }
ScriptedProvider& ScriptedProvider::answerInput(std::string text) { return push(InputAnswer{std::move(text)}); }
// A cancel is queued as an answer that holds nothing. That differs from having no answer queued,
// which counts as a script error.
ScriptedProvider& ScriptedProvider::cancelInput() { return push(InputAnswer{std::nullopt}); }
ScriptedProvider& ScriptedProvider::answerFile(std::string fileName, int filterIndex) {
    return push(FileDialogResult{true, std::move(fileName), filterIndex});
}
ScriptedProvider& ScriptedProvider::cancelFile() { return push(FileDialogResult{}); }
ScriptedProvider& ScriptedProvider::answerPrint(bool selection, std::string printer) {
    return push(PrintDialogResult{true, selection, std::move(printer)});
}
ScriptedProvider& ScriptedProvider::cancelPrint() { return push(PrintDialogResult{}); }
ScriptedProvider& ScriptedProvider::answerFont(Font font) { return push(FontAnswer{std::move(font)}); }
ScriptedProvider& ScriptedProvider::cancelFont() { return push(FontAnswer{std::nullopt}); }
ScriptedProvider& ScriptedProvider::answerColor(Color color) { return push(ColorAnswer{color}); }
ScriptedProvider& ScriptedProvider::cancelColor() { return push(ColorAnswer{std::nullopt}); }

// Help requests do not use the queue: this one result serves all of them until it is set again.
ScriptedProvider& ScriptedProvider::setHelpResult(bool shown) {
    std::lock_guard g(m_);
    helpResult_ = shown;
    return *this;
}

ScriptedProvider& ScriptedProvider::onScriptError(std::function<void(const std::string&)> report) {
    std::lock_guard g(m_);
    report_ = std::move(report);
    return *this;
}

std::vector<Request> ScriptedProvider::requests() const {
    std::lock_guard g(m_);
    return requests_;
}

// Anything above zero at the end of a run means that some scripted answers were not used.
std::size_t ScriptedProvider::pendingAnswers() const {
    std::lock_guard g(m_);
    return script_.size();
}

std::vector<std::string> ScriptedProvider::errors() const {
    std::lock_guard g(m_);
    return errors_;
}

// Request numbers in error texts start again at #1. The help result and the error reporter are
// kept.
void ScriptedProvider::reset() {
    std::lock_guard g(m_);
    script_.clear();
    requests_.clear();
    errors_.clear();
}

// Stores the error, logs it, then calls the reporter. The reporter is copied under the lock but
// called outside it, so it may call errors() or queue further answers without a deadlock.
void ScriptedProvider::scriptError(std::string text) {
    std::function<void(const std::string&)> report;
    {
        std::lock_guard g(m_);
        errors_.push_back(text);
        report = report_;
    }
    log::write(log::Level::Error, "dialogs", "script: " + text);
    if (report) report(text);
}

// Records the request and takes the answer at the head of the script when it is of kind A.
template <class A>
std::optional<A> ScriptedProvider::take(const Request& request) {
    // An answer of the wrong kind stays at the head. With Yes queued first, an input box fails and
    // Yes remains for the next message box that takes an answer; until then requests of other
    // kinds fail as well.
    std::string error;
    std::optional<A> out;
    {
        std::lock_guard g(m_);
        requests_.push_back(request);
        // The request is already stored, so the first one is called #1.
        std::string which = "request #" + std::to_string(requests_.size()) + " (" + describe(request) + ")";
        if (script_.empty())
            error = "no scripted answer left for " + which;
        else if (auto* a = std::get_if<A>(&script_.front())) {
            // Has to be moved out before pop_front(), which destroys the element `a` points to.
            out = std::move(*a);
            script_.pop_front();
        } else
            error = "the next scripted answer is of another kind than " + which;
    }
    // Waits until the block above has released `m_`, which scriptError() locks again.
    if (!error.empty()) scriptError(error + "; the unattended answer is taken");
    return out;
}

Result ScriptedProvider::messageBox(const MessageBoxRequest& request) {
    // A box with one button needs no scripted answer. It is recorded but leaves the queue alone,
    // so an OK queued for it would stay there for a later box.
    if (buttonResults(request.buttons).size() == 1) {
        std::lock_guard g(m_);
        requests_.push_back(request);
        return buttonResults(request.buttons).front();
    }
    auto r = take<Result>(request);
    if (!r) return unattendedAnswer(request);
    auto opts = buttonResults(request.buttons);
    // The unsuitable answer has already left the queue and is not put back, so the next request
    // goes on with the answer after it.
    if (std::find(opts.begin(), opts.end(), *r) == opts.end()) {
        std::size_t n;
        {
            std::lock_guard g(m_);
            n = requests_.size();
        }
        scriptError(std::string("scripted answer ") + resultName(*r) + " is not a button of request #" +
                    std::to_string(n) + " (" + describe(request) + "); the unattended answer is taken");
        return unattendedAnswer(request);
    }
    return *r;
}

std::optional<std::string> ScriptedProvider::inputBox(const InputBoxRequest& request) {
    auto a = take<InputAnswer>(request);
    // Two cases end as a cancel here: `a` is empty when the script had no fitting answer, which
    // was reported, and `a->text` is empty when a cancel was scripted.
    return a ? a->text : std::nullopt;
}

FileDialogResult ScriptedProvider::fileDialog(const FileDialogRequest& request) {
    auto a = take<FileDialogResult>(request);
    return a ? *a : FileDialogResult{};
}

PrintDialogResult ScriptedProvider::printDialog(const PrintDialogRequest& request) {
    auto a = take<PrintDialogResult>(request);
    return a ? *a : PrintDialogResult{};
}

std::optional<Font> ScriptedProvider::fontDialog(const FontDialogRequest& request) {
    auto a = take<FontAnswer>(request);
    return a ? a->font : std::nullopt;
}

std::optional<Color> ScriptedProvider::colorDialog(const ColorDialogRequest& request) {
    auto a = take<ColorAnswer>(request);
    return a ? a->color : std::nullopt;
}

// Recorded only; a beep neither needs nor uses up a scripted answer.
void ScriptedProvider::beep() {
    std::lock_guard g(m_);
    requests_.push_back(BeepRequest{});
}

bool ScriptedProvider::help(const HelpRequest& request) {
    std::lock_guard g(m_);
    requests_.push_back(request);
    return helpResult_;
}

} // namespace tunedeck::dialogs
