// The boxes the program shows a person: message boxes, input boxes, file, print, font and
// colour dialogs, the beep and help.
//
// One service, with the implementation chosen at run time:
//  - the configurator installs its Qt provider with setProvider() and registers its GUI
//    thread with setUiThread();
//  - tests install a ScriptedProvider (usually through ScopedProvider), which records every
//    request and answers from a script;
//  - without either (libraries, daemons) the LoggingProvider logs the request and takes the
//    unattended answer.
// A call from any thread other than the registered UI thread never reaches the provider: it
// is logged and answered as unattended. With no UI thread registered, no call reaches it.
//
// Texts are passed through as the caller's bytes (the program's Windows-1252 texts);
// converting them for display is the provider's business.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tunedeck::dialogs {

// ---- message boxes ----------------------------------------------------------------------
// Button sets, icons and results carry the original numeric values.
enum class Buttons : unsigned {
    OK = 0,
    OKCancel = 1,
    AbortRetryIgnore = 2,
    YesNoCancel = 3,
    YesNo = 4,
    RetryCancel = 5,
};

enum class Icon : unsigned {
    None = 0,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64,
};

enum class Result : int {
    OK = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7,
};

// The answers a button set offers, in button order.
std::vector<Result> buttonResults(Buttons buttons);

// The answer taken when nobody can be asked: what closing the box would give. Cancel where
// the set has Cancel, No for Yes/No, Abort for Abort/Retry/Ignore, OK for OK alone. So an
// unattended program never confirms, never retries forever, and never carries on past a
// question that offered a way out.
Result unattendedAnswer(Buttons buttons);

const char* resultName(Result r);      // "OK", "Cancel", ...
const char* buttonsName(Buttons b);    // "OK", "OK/Cancel", ...
const char* iconName(Icon i);          // "none", "critical", ...

struct MessageBoxRequest {
    std::string title; // empty: the provider's default caption
    std::string text;
    Buttons buttons = Buttons::OK;
    Icon icon = Icon::None;
    int defaultButton = 0; // 0, 1 or 2: which button is the default (Enter)
    bool topmost = false;
    // Overrides unattendedAnswer(buttons) where the caller knows better; ignored unless it
    // is one of the box's answers.
    std::optional<Result> unattended;
};

// The request's own unattended answer when valid, else unattendedAnswer(buttons).
Result unattendedAnswer(const MessageBoxRequest& request);

// ---- input boxes ------------------------------------------------------------------------
struct InputBoxRequest {
    std::string prompt;
    std::string title;
    std::string defaultText; // preset in the entry
};

// ---- file dialogs -----------------------------------------------------------------------
enum class FileDialogKind { Open, Save };

struct FileFilter {
    std::string description; // "Text (*.txt)"
    std::string patterns;    // "*.txt" (several separated by ';')
};

// "Text (*.txt)|*.txt|All (*.*)|*.*" -> {{"Text (*.txt)", "*.txt"}, {"All (*.*)", "*.*"}}.
// A description without its pattern part gets an empty pattern.
std::vector<FileFilter> parseFilter(std::string_view filter);

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string title;        // empty: "Open" / "Save As" of the provider
    std::string filter;       // "Text (*.txt)|*.txt|All (*.*)|*.*"
    int filterIndex = 1;      // 1-based, the filter shown first
    std::string defaultExt;   // "Txt": the provider adds it to a name typed without one
    std::string initialDir;
    std::string fileName;     // preset name; may be a pattern ("*.prg")
    bool overwritePrompt = false;
    bool pathMustExist = false;
    bool fileMustExist = false;
    bool hideReadOnly = false;
};

struct FileDialogResult {
    bool ok = false;          // false: cancelled (or the dialog failed)
    std::string fileName;     // full path chosen
    int filterIndex = 0;      // 1-based filter in force when the user chose
};

// ---- print dialogs ----------------------------------------------------------------------
enum class PrintDialogKind { Print, PrintSetup };

struct PrintDialogRequest {
    PrintDialogKind kind = PrintDialogKind::Print;
    bool noPageNums = false;  // no page range offered
    bool noSelection = false; // no "Selection" range offered
};

struct PrintDialogResult {
    bool ok = false;          // false: cancelled
    bool selection = false;   // the user chose to print the selection only
    std::string printer;      // the printer chosen (provider's name for it)
};

// ---- font and colour --------------------------------------------------------------------
struct Font {
    std::string name;
    double size = 0; // points
    bool bold = false;
    bool italic = false;
    bool operator==(const Font&) const = default;
};

struct FontDialogRequest {
    Font preset;
    bool screenFonts = true;
};

using Color = std::uint32_t; // 0x00BBGGRR, as the program stores colours

struct ColorDialogRequest {
    Color preset = 0;
};

// ---- beep and help ----------------------------------------------------------------------
struct BeepRequest {};

enum class HelpCommand {
    Context,  // show the topic `contextId`
    Contents, // the help file's contents
    Search,   // the help file's search, starting at `key` (may be empty)
    Quit,     // close the help this program opened
};

struct HelpRequest {
    std::string file; // help file path
    HelpCommand command = HelpCommand::Context;
    std::uint32_t contextId = 0;
    std::string key;
};

using Request = std::variant<MessageBoxRequest, InputBoxRequest, FileDialogRequest,
                             PrintDialogRequest, FontDialogRequest, ColorDialogRequest,
                             BeepRequest, HelpRequest>;

// One line naming the request, for logs and test messages; line breaks in texts show as
// "\n" and other control characters as "\xNN".
std::string describe(const Request& request);

// ---- the provider -----------------------------------------------------------------------
// What an implementation (Qt, scripted, logging) supplies. Called on the UI thread only,
// and never with the service's lock held, so a provider may run a modal loop that shows
// further boxes.
class Provider {
public:
    virtual ~Provider() = default;
    virtual Result messageBox(const MessageBoxRequest& request) = 0;
    // nullopt: Cancel.
    virtual std::optional<std::string> inputBox(const InputBoxRequest& request) = 0;
    virtual FileDialogResult fileDialog(const FileDialogRequest& request) = 0;
    virtual PrintDialogResult printDialog(const PrintDialogRequest& request) = 0;
    virtual std::optional<Font> fontDialog(const FontDialogRequest& request) = 0;
    virtual std::optional<Color> colorDialog(const ColorDialogRequest& request) = 0;
    virtual void beep() = 0;
    // true when help could be shown.
    virtual bool help(const HelpRequest& request) = 0;
};

// Logs every request (component "dialogs"; critical boxes as errors, exclamation boxes as
// warnings, the rest as info) and answers as unattended: the unattended answer of a message
// box, Cancel for every dialog, false for help.
class LoggingProvider : public Provider {
public:
    // `prefix` goes in front of every logged line.
    explicit LoggingProvider(std::string prefix = {});
    Result messageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const InputBoxRequest& request) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;
    PrintDialogResult printDialog(const PrintDialogRequest& request) override;
    std::optional<Font> fontDialog(const FontDialogRequest& request) override;
    std::optional<Color> colorDialog(const ColorDialogRequest& request) override;
    void beep() override;
    bool help(const HelpRequest& request) override;

private:
    void note(const Request& request, std::string_view answer) const;
    std::string prefix_;
};

// For tests: records every request and answers from a script.
//
// Answers are queued in order. A message box with the OK button alone, a beep and a help
// request take no answer from the script (they have only one outcome; help answers
// helpResult()). When a request finds the script empty, or finds an answer of another kind
// at its head (which is then left for a later request), or a message-box answer that is
// not one of the box's buttons, the request gets the unattended answer and a script error
// is recorded; errors() lists them and onScriptError() reports each as it happens, e.g.
//   provider->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
class ScriptedProvider : public Provider {
public:
    ScriptedProvider& answer(Result r);
    ScriptedProvider& answerInput(std::string text);
    ScriptedProvider& cancelInput();
    ScriptedProvider& answerFile(std::string fileName, int filterIndex = 1);
    ScriptedProvider& cancelFile();
    ScriptedProvider& answerPrint(bool selection = false, std::string printer = {});
    ScriptedProvider& cancelPrint();
    ScriptedProvider& answerFont(Font font);
    ScriptedProvider& cancelFont();
    ScriptedProvider& answerColor(Color color);
    ScriptedProvider& cancelColor();
    ScriptedProvider& setHelpResult(bool shown);

    ScriptedProvider& onScriptError(std::function<void(const std::string&)> report);

    // Every request in order.
    std::vector<Request> requests() const;
    // The requests of one kind, in order: requestsOf<MessageBoxRequest>().
    template <class R>
    std::vector<R> requestsOf() const {
        std::vector<R> out;
        for (const auto& r : requests())
            if (auto* p = std::get_if<R>(&r)) out.push_back(*p);
        return out;
    }
    std::size_t beeps() const { return requestsOf<BeepRequest>().size(); }
    std::size_t pendingAnswers() const;
    std::vector<std::string> errors() const;
    // Forgets requests, errors and answers not yet used.
    void reset();

    Result messageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const InputBoxRequest& request) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;
    PrintDialogResult printDialog(const PrintDialogRequest& request) override;
    std::optional<Font> fontDialog(const FontDialogRequest& request) override;
    std::optional<Color> colorDialog(const ColorDialogRequest& request) override;
    void beep() override;
    bool help(const HelpRequest& request) override;

private:
    struct InputAnswer { std::optional<std::string> text; };
    struct FontAnswer { std::optional<Font> font; };
    struct ColorAnswer { std::optional<Color> color; };
    using Answer = std::variant<Result, InputAnswer, FileDialogResult, PrintDialogResult,
                                FontAnswer, ColorAnswer>;

    template <class A>
    std::optional<A> take(const Request& request);
    void scriptError(std::string text);
    ScriptedProvider& push(Answer a);

    mutable std::mutex m_;
    std::deque<Answer> script_;
    std::vector<Request> requests_;
    std::vector<std::string> errors_;
    std::function<void(const std::string&)> report_;
    bool helpResult_ = true;
};

// ---- the service ------------------------------------------------------------------------
// Installs the provider; nullptr goes back to the LoggingProvider. Returns the previous one
// (nullptr when it was the LoggingProvider).
std::shared_ptr<Provider> setProvider(std::shared_ptr<Provider> provider);
std::shared_ptr<Provider> provider();

// Registers the calling thread (or `id`) as the one thread whose calls reach the provider.
void setUiThread();
void setUiThread(std::thread::id id);
void clearUiThread();
bool isUiThread();

Result messageBox(const MessageBoxRequest& request);
Result messageBox(std::string_view text, Buttons buttons = Buttons::OK, Icon icon = Icon::None,
                  std::string_view title = {});
// Cancel gives "".
std::string inputBox(const InputBoxRequest& request);
std::string inputBox(std::string_view prompt, std::string_view title = {},
                     std::string_view defaultText = {});
FileDialogResult fileDialog(const FileDialogRequest& request);
PrintDialogResult printDialog(const PrintDialogRequest& request);
std::optional<Font> fontDialog(const FontDialogRequest& request);
std::optional<Color> colorDialog(const ColorDialogRequest& request);
void beep();
bool help(const HelpRequest& request);

// For tests: installs a provider and makes the calling thread the UI thread; puts both back
// when it ends.
class ScopedProvider {
public:
    explicit ScopedProvider(std::shared_ptr<Provider> provider);
    ~ScopedProvider();
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    std::shared_ptr<Provider> previous_;
    std::optional<std::thread::id> previousUi_;
};

} // namespace tunedeck::dialogs
