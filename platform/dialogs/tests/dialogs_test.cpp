/*
 * Exercises the dialog functions against swapped-in providers: none at all, a scripted one fed
 * with queued answers, and two small subclasses. The provider, the registered UI thread and the
 * log sink are state shared across the process, so tests either hold a ScopedProvider, which puts
 * provider and thread back, or set them by hand and end with no UI thread registered. The scripted
 * tests queue their answers first, make the calls, then compare what came back with the requests
 * the provider recorded or the lines a log capture holds. Filter parsing and describe() are
 * checked as plain text functions, without a provider.
 */
#include "platform/dialogs.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tunedeck;
using namespace tunedeck::dialogs;

namespace {

// A scripted provider made the UI thread's, failing the test on any script error.
struct Scripted {
    std::shared_ptr<ScriptedProvider> p = std::make_shared<ScriptedProvider>();
    // Must stay declared after `p`: members are initialised in declaration order, and the scope is
    // built from the finished pointer.
    ScopedProvider scope{p};
    Scripted() {
        // A script error still yields the unattended answer, which can equal the expected one: an
        // empty script gives Cancel for an OK/Cancel box, just as a scripted Cancel would. Failing
        // here keeps such a test from passing by luck. ADD_FAILURE does not stop the test, so the
        // later checks still run.
        p->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
};

// Fills the four fields that the tests vary and leaves the others, such as `defaultButton` and
// `unattended`, at the request's own defaults; tests that need those set them afterwards.
MessageBoxRequest box(std::string title, std::string text, Buttons b, Icon i = Icon::None) {
    MessageBoxRequest r;
    r.title = std::move(title);
    r.text = std::move(text);
    r.buttons = b;
    r.icon = i;
    return r;
}

} // namespace

// These are the Win32 MessageBox numbers, so reordering the enumerators would change the meaning
// of a raw value. The raw number also reaches the log: an answer of Ignore is reported as "answer
// 5".
TEST(DialogsValues, KeepTheOriginalNumbers) {
    EXPECT_EQ(static_cast<int>(Result::OK), 1);
    EXPECT_EQ(static_cast<int>(Result::Cancel), 2);
    EXPECT_EQ(static_cast<int>(Result::Abort), 3);
    EXPECT_EQ(static_cast<int>(Result::Retry), 4);
    EXPECT_EQ(static_cast<int>(Result::Ignore), 5);
    EXPECT_EQ(static_cast<int>(Result::Yes), 6);
    EXPECT_EQ(static_cast<int>(Result::No), 7);
    EXPECT_EQ(static_cast<unsigned>(Buttons::YesNoCancel), 3u);
    EXPECT_EQ(static_cast<unsigned>(Buttons::RetryCancel), 5u);
    EXPECT_EQ(static_cast<unsigned>(Icon::Exclamation), 48u);
}

// Pins two tables per button set: the answers it offers and the one taken when nobody can answer.
// The latter is Cancel wherever the set has it, else No for Yes/No, Abort for Abort/Retry/Ignore,
// and OK when that is the sole button.
TEST(DialogsValues, ButtonSetsAnswersAndUnattendedAnswers) {
    struct Case {
        Buttons buttons;
        std::vector<Result> answers;
        Result unattended;
    } cases[] = {
        {Buttons::OK, {Result::OK}, Result::OK},
        {Buttons::OKCancel, {Result::OK, Result::Cancel}, Result::Cancel},
        {Buttons::AbortRetryIgnore, {Result::Abort, Result::Retry, Result::Ignore}, Result::Abort},
        {Buttons::YesNoCancel, {Result::Yes, Result::No, Result::Cancel}, Result::Cancel},
        {Buttons::YesNo, {Result::Yes, Result::No}, Result::No},
        {Buttons::RetryCancel, {Result::Retry, Result::Cancel}, Result::Cancel},
    };
    for (const auto& c : cases) {
        // Names the button set in a failure message, since both checks fail on the same lines for
        // every row.
        SCOPED_TRACE(buttonsName(c.buttons));
        // Compared as whole vectors, so the order of the answers counts as well as their presence.
        EXPECT_EQ(buttonResults(c.buttons), c.answers);
        EXPECT_EQ(unattendedAnswer(c.buttons), c.unattended);
    }
}

TEST(DialogsLogging, WithoutProviderEveryButtonSetTakesItsUnattendedAnswerAndIsLogged) {
    // With a null provider the service itself answers, taking the button set's unattended answer
    // and logging the box.
    setProvider(nullptr);
    // Needed even though nothing is shown: from an unregistered thread the log line would begin
    // with "not shown, not the UI thread" and the texts below would not match.
    setUiThread();
    log::Capture cap;
    struct Case {
        Buttons buttons;
        Icon icon;
        Result expect;
        // The level follows the icon, not the buttons: critical logs as Error, exclamation as
        // Warning, and question, information or no icon as Info.
        log::Level level;
        const char* line;
    } cases[] = {
        {Buttons::OK, Icon::None, Result::OK, log::Level::Info,
         "message box \"Message from Veltra MC\": watchdog [OK, no icon] -> OK"},
        {Buttons::OKCancel, Icon::Critical, Result::Cancel, log::Level::Error,
         "message box \"Message from Veltra MC\": watchdog [OK/Cancel, critical] -> Cancel"},
        {Buttons::YesNo, Icon::Question, Result::No, log::Level::Info,
         "message box \"Message from Veltra MC\": watchdog [Yes/No, question] -> No"},
        {Buttons::YesNoCancel, Icon::Exclamation, Result::Cancel, log::Level::Warning,
         "message box \"Message from Veltra MC\": watchdog [Yes/No/Cancel, exclamation] -> Cancel"},
        {Buttons::RetryCancel, Icon::Information, Result::Cancel, log::Level::Info,
         "message box \"Message from Veltra MC\": watchdog [Retry/Cancel, information] -> Cancel"},
        {Buttons::AbortRetryIgnore, Icon::Critical, Result::Abort, log::Level::Error,
         "message box \"Message from Veltra MC\": watchdog [Abort/Retry/Ignore, critical] -> Abort"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(messageBox("watchdog", c.buttons, c.icon, "Message from Veltra MC"), c.expect);
        auto lines = cap.lines();
        // The capture keeps growing over the loop, so after case `i` it must hold i + 1 lines: one
        // per box, no more. Being an ASSERT, it also keeps `back()` from running on an empty list.
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(lines.back().component, "dialogs");
        EXPECT_EQ(lines.back().level, c.level);
        EXPECT_EQ(lines.back().text, c.line);
    }
    // Leaves no UI thread registered, so that a later test does not inherit this one's.
    clearUiThread();
}

TEST(DialogsLogging, UnattendedOverrideIsHonouredOnlyWhenItIsAButton) {
    setProvider(nullptr);
    setUiThread();
    log::Capture cap;
    auto r = box("ERROR", "Error Number:5   x", Buttons::OKCancel, Icon::Critical);
    // Cancel is what OK/Cancel takes by itself, so getting OK back shows that the override was
    // used.
    r.unattended = Result::OK;
    EXPECT_EQ(messageBox(r), Result::OK);
    r.unattended = Result::Yes; // not offered by OK/Cancel
    // An override that the box does not offer is ignored and the set's own answer comes back, so a
    // caller never receives a button it did not ask for.
    EXPECT_EQ(messageBox(r), Result::Cancel);
    clearUiThread();
}

// Each kind has its own way to say "cancelled": an empty string, `ok` false, an empty optional, or
// false for help.
TEST(DialogsLogging, EveryDialogIsCancelledWithoutProvider) {
    setProvider(nullptr);
    setUiThread();
    log::Capture cap;
    // The preset "A1" is not handed back on a cancel; it appears in the log line alone, as the
    // check further down shows.
    EXPECT_EQ(inputBox("Enter the Axis Name:", "Enter the Axis Name", "A1"), "");
    EXPECT_FALSE(fileDialog({}).ok);
    EXPECT_FALSE(printDialog({}).ok);
    EXPECT_EQ(fontDialog({}), std::nullopt);
    EXPECT_EQ(colorDialog({}), std::nullopt);
    EXPECT_FALSE(help({"VELTRA.HLP", HelpCommand::Context, 26880, {}}));
    EXPECT_TRUE(cap.contains("input box \"Enter the Axis Name\": Enter the Axis Name: [preset \"A1\"] -> Cancel"));
    EXPECT_TRUE(cap.contains("help \"VELTRA.HLP\" context 26880 -> not shown"));
    clearUiThread();
}

TEST(DialogsScripted, RecordsMessageBoxesAndAnswersInOrder) {
    Scripted s;
    // The answers form one queue taken from the front, so they must be listed in the order in
    // which the boxes that need an answer come up.
    s.p->answer(Result::No).answer(Result::Retry).answer(Result::Yes);
    auto q = box("Failed to Activate Axis", "Unable to establish communications", Buttons::YesNo,
                 Icon::Question);
    // Set to a value of its own to show that the field reaches the record; the answer comes from
    // the script and does not depend on it.
    q.defaultButton = 1;
    EXPECT_EQ(messageBox(q), Result::No);
    EXPECT_EQ(messageBox(box("Open File", "Try Again?", Buttons::RetryCancel)), Result::Retry);
    // An OK-only box takes no scripted answer.
    EXPECT_EQ(messageBox(box("Hall Tab", "no Halls", Buttons::OK, Icon::Exclamation)), Result::OK);
    EXPECT_EQ(messageBox(box("Save Configuration?", "Save?", Buttons::YesNoCancel)), Result::Yes);
    // Three answers served four boxes: No, Retry and Yes went to the first, second and fourth. An
    // empty queue shows that the OK box took none, since otherwise the last box would have found
    // no answer.
    EXPECT_EQ(s.p->pendingAnswers(), 0u);

    auto boxes = s.p->requestsOf<MessageBoxRequest>();
    // An ASSERT, because the indexing below would run past the end if a box were missing.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].title, "Failed to Activate Axis");
    EXPECT_EQ(boxes[0].text, "Unable to establish communications");
    EXPECT_EQ(boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(boxes[0].icon, Icon::Question);
    EXPECT_EQ(boxes[0].defaultButton, 1);
    // Index 2 is the OK-only box: it takes no answer but is recorded like the others.
    EXPECT_EQ(boxes[2].icon, Icon::Exclamation);
    EXPECT_EQ(boxes[3].buttons, Buttons::YesNoCancel);
}

TEST(DialogsScripted, InputBoxAnswersAndCancelGivesEmpty) {
    Scripted s;
    // The queue mixes a cancel with an accepted empty text. Both come back as "", so a caller of
    // inputBox() cannot tell them apart.
    s.p->answerInput("A7").cancelInput().answerInput("");
    EXPECT_EQ(inputBox("Axis name:", "Enter the Axis Name"), "A7");
    // Cancelling gives an empty string even though the request carried the preset " 200".
    EXPECT_EQ(inputBox("Input the Right Column:", "Right Column Adjust", " 200"), "");
    EXPECT_EQ(inputBox("Drive address:", "Enter the Drive Address"), "");
    auto reqs = s.p->requestsOf<InputBoxRequest>();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].prompt, "Input the Right Column:");
    EXPECT_EQ(reqs[1].title, "Right Column Adjust");
    // The leading space must survive, so the preset is recorded as given and not trimmed.
    EXPECT_EQ(reqs[1].defaultText, " 200");
}

TEST(DialogsScripted, FileDialogRequestIsRecordedWholeAndCancelReported) {
    Scripted s;
    // One accepted file and one cancel, for the save and the open request below in that order.
    s.p->answerFile("/home/u/listing.Txt", 1).cancelFile();
    FileDialogRequest save;
    save.kind = FileDialogKind::Save;
    save.filter = "Text (*.txt)|*.txt|All (*.*)|*.*";
    save.defaultExt = "Txt";
    save.overwritePrompt = true;
    auto r = fileDialog(save);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fileName, "/home/u/listing.Txt");
    EXPECT_EQ(r.filterIndex, 1);

    // `kind` is left alone here; the check on the second record shows that its default is Open.
    FileDialogRequest open;
    open.filter = "PRG (*.prg)|*.prg|CAM (*.cam)|*.cam|All (*.*)|*.*";
    open.fileName = "*.prg";
    open.defaultExt = "prg";
    // The preset name "*.prg" does not turn a cancel into a choice.
    EXPECT_FALSE(fileDialog(open).ok);

    // The cancelled request is recorded too, so both calls appear here.
    auto reqs = s.p->requestsOf<FileDialogRequest>();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].kind, FileDialogKind::Save);
    EXPECT_EQ(reqs[0].filter, "Text (*.txt)|*.txt|All (*.*)|*.*");
    EXPECT_EQ(reqs[0].defaultExt, "Txt");
    EXPECT_TRUE(reqs[0].overwritePrompt);
    EXPECT_EQ(reqs[1].kind, FileDialogKind::Open);
    EXPECT_EQ(reqs[1].fileName, "*.prg");
}

TEST(DialogsScripted, AChosenFileWithoutANameIsACancel) {
    Scripted s;
    // Queued as a chosen file, yet `ok` comes back false: an empty name reads the same as
    // cancelFile(), so a caller that sees `ok` here has a name to use.
    s.p->answerFile("");
    auto r = fileDialog({});
    EXPECT_FALSE(r.ok);
}

TEST(DialogsScripted, PrintFontAndColourDialogs) {
    Scripted s;
    // All six answers share one queue, so the calls below must keep this order: print twice, font
    // twice, colour twice. An answer of another kind at the front would be a script error, and the
    // fixture fails the test on those.
    s.p->answerPrint(true, "lp0").cancelPrint();
    s.p->answerFont({"Courier New", 10, true, false}).cancelFont();
    s.p->answerColor(0x00FF0000).cancelColor();

    PrintDialogRequest pr;
    pr.noPageNums = true;
    auto p1 = printDialog(pr);
    EXPECT_TRUE(p1.ok);
    // The first argument of answerPrint() comes back as `selection`, the second as the printer's
    // name.
    EXPECT_TRUE(p1.selection);
    EXPECT_EQ(p1.printer, "lp0");
    PrintDialogRequest setup;
    setup.kind = PrintDialogKind::PrintSetup;
    EXPECT_FALSE(printDialog(setup).ok);

    FontDialogRequest fr;
    fr.preset = {"Fixedsys", 9, false, false};
    EXPECT_EQ(fontDialog(fr), (Font{"Courier New", 10, true, false}));
    // A cancelled font dialog gives an empty optional, not the preset "Fixedsys", so the caller
    // must keep its own current font.
    EXPECT_EQ(fontDialog(fr), std::nullopt);

    ColorDialogRequest cr;
    cr.preset = 0x00FFFFFF;
    EXPECT_EQ(colorDialog(cr), Color{0x00FF0000});
    EXPECT_EQ(colorDialog(cr), std::nullopt);

    auto prints = s.p->requestsOf<PrintDialogRequest>();
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_TRUE(prints[0].noPageNums);
    EXPECT_EQ(prints[1].kind, PrintDialogKind::PrintSetup);
    // Requests hold the preset that was asked for, not the font that was chosen.
    EXPECT_EQ(s.p->requestsOf<FontDialogRequest>()[0].preset.name, "Fixedsys");
    // Index 1 is the cancelled call, which shows that a cancel is recorded with its preset as
    // well.
    EXPECT_EQ(s.p->requestsOf<ColorDialogRequest>()[1].preset, 0x00FFFFFFu);
}

TEST(DialogsScripted, BeepsAndHelpAreRecordedWithoutAnswers) {
    Scripted s;
    beep();
    beep();
    // Help succeeds without any scripting until setHelpResult(false) changes the outcome for the
    // call after it.
    EXPECT_TRUE(help({"VLSC.HLP", HelpCommand::Context, 26880, {}}));
    s.p->setHelpResult(false);
    EXPECT_FALSE(help({"VELTRA.HLP", HelpCommand::Search, 0, {}}));
    EXPECT_EQ(s.p->beeps(), 2u);
    // requestsOf() picks out one kind, so index 0 is the first help call although two beeps came
    // before it.
    auto hs = s.p->requestsOf<HelpRequest>();
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].file, "VLSC.HLP");
    EXPECT_EQ(hs[0].contextId, 26880u);
    EXPECT_EQ(hs[1].command, HelpCommand::Search);
    // Order across kinds is kept.
    auto all = s.p->requests();
    // Two beeps and two help calls make four, with beeps at 0 and 1 and help at 2 and 3.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<BeepRequest>(all[0]));
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(all[2]));
}

TEST(DialogsScripted, ScriptErrorsAreReportedAndTheUnattendedAnswerTaken) {
    // Built by hand instead of with Scripted, whose handler would fail the test on the very errors
    // that are wanted here.
    auto p = std::make_shared<ScriptedProvider>();
    ScopedProvider scope(p);
    std::vector<std::string> reported;
    p->onScriptError([&](const std::string& e) { reported.push_back(e); });
    log::Capture cap;

    // Empty script.
    EXPECT_EQ(messageBox("Try Again?", Buttons::RetryCancel, Icon::Question, "Open File"), Result::Cancel);
    // An answer of another kind stays queued for the request it fits.
    p->answerInput("A2");
    // The front answer is input text, which a message box cannot use: the box falls back to No and
    // the text stays queued.
    EXPECT_EQ(messageBox("Save?", Buttons::YesNo, Icon::None, "Save"), Result::No);
    // Takes the "A2" that the box before it left behind, so this request raises no error.
    EXPECT_EQ(inputBox("name", "Enter the Axis Name"), "A2");
    // An answer that is not one of the box's buttons.
    p->answer(Result::Retry);
    EXPECT_EQ(messageBox("Save?", Buttons::YesNoCancel, Icon::None, "Save"), Result::Cancel);

    // Four requests but three errors, since the input box was answered properly.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0],
              "no scripted answer left for request #1 (message box \"Open File\": Try Again? "
              "[Retry/Cancel, question]); the unattended answer is taken");
    EXPECT_EQ(reported[1],
              "the next scripted answer is of another kind than request #2 (message box \"Save\": "
              "Save? [Yes/No, no icon]); the unattended answer is taken");
    // Numbered #4 and not #3 because the count covers all requests, including the input box that
    // went well.
    EXPECT_EQ(reported[2],
              "scripted answer Retry is not a button of request #4 (message box \"Save\": Save? "
              "[Yes/No/Cancel, no icon]); the unattended answer is taken");
    // The provider keeps the same texts, in the same order, that it passed to the handler.
    EXPECT_EQ(p->errors(), reported);
    EXPECT_TRUE(cap.contains("script: no scripted answer left for request #1"));
    // Clears both records, so one provider can be used for several scenarios.
    p->reset();
    EXPECT_TRUE(p->errors().empty());
    EXPECT_TRUE(p->requests().empty());
}

TEST(DialogsThreads, WorkerThreadCallIsLoggedNotShown) {
    Scripted s;
    s.p->answer(Result::Yes); // must stay unused
    log::Capture cap;
    // Both start values differ from what is expected, so a worker that never assigned them would
    // make the checks fail.
    Result fromWorker = Result::Yes;
    std::string workerInput = "x";
    std::thread worker([&] {
        EXPECT_FALSE(isUiThread());
        // The text holds a CR LF pair, which must be logged as a single escaped "\n" so that the
        // entry stays on one line.
        fromWorker = messageBox(box("Message from Veltra Controller (MC//SC)", "E-STOP\r\nAxis 1",
                                    Buttons::YesNo, Icon::Exclamation));
        workerInput = inputBox("prompt", "title", "preset");
        beep();
    });
    // The results are plain variables written by the worker; joining first is what makes reading
    // them here free of a data race.
    worker.join();
    EXPECT_TRUE(isUiThread());
    EXPECT_EQ(fromWorker, Result::No);
    EXPECT_EQ(workerInput, "");
    EXPECT_TRUE(s.p->requests().empty()) << "nothing reached the provider";
    // The queued Yes must still be there, because the box shown from the UI thread at the end
    // takes it. Had the worker used it up, that call would raise a script error and return No.
    EXPECT_EQ(s.p->pendingAnswers(), 1u);
    auto lines = cap.lines();
    // A lower bound, as the worker made three calls and this test does not fix whether the beep is
    // logged. The box came first, so its line is at index 0.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Warning);
    EXPECT_EQ(lines[0].text,
              "not shown, not the UI thread: message box \"Message from Veltra Controller (MC//SC)\": "
              "E-STOP\\nAxis 1 [Yes/No, exclamation] -> No");
    // The UI thread itself still reaches the provider.
    EXPECT_EQ(messageBox("q", Buttons::YesNo), Result::Yes);
}

TEST(DialogsThreads, WithoutARegisteredUiThreadNothingReachesTheProvider) {
    auto p = std::make_shared<ScriptedProvider>();
    // setProvider() returns the provider it replaces, which is kept so that it can be put back at
    // the end.
    auto prev = setProvider(p);
    // With nobody registered, no thread counts as the UI thread, not even the one that runs the
    // test.
    clearUiThread();
    log::Capture cap;
    EXPECT_EQ(messageBox("text", Buttons::OKCancel), Result::Cancel);
    EXPECT_TRUE(p->requests().empty());
    EXPECT_TRUE(cap.contains("not shown, not the UI thread"));
    // Restores the earlier provider and at the same time checks that `p` was still the installed
    // one.
    EXPECT_EQ(setProvider(prev), p);
}

TEST(DialogsService, ScopedProviderRestoresProviderAndUiThread) {
    auto outer = std::make_shared<ScriptedProvider>();
    setProvider(outer);
    // Starts with no UI thread, so the check after the block can tell a true restore from a scope
    // that merely leaves the current thread registered.
    clearUiThread();
    {
        auto inner = std::make_shared<ScriptedProvider>();
        ScopedProvider s(inner);
        EXPECT_EQ(provider(), inner);
        // The scope registers the thread that builds it, which is why the scripted tests never
        // call setUiThread().
        EXPECT_TRUE(isUiThread());
    }
    EXPECT_EQ(provider(), outer);
    EXPECT_FALSE(isUiThread());
    setProvider(nullptr);
    EXPECT_EQ(provider(), nullptr);
}

namespace {
// A provider that misbehaves, and one that shows a box from inside a box.
class WrongAnswer : public LoggingProvider {
public:
    // Ignore belongs to Abort/Retry/Ignore alone, so for the Yes/No box in the test it can never
    // be a valid answer.
    Result messageBox(const MessageBoxRequest&) override { return Result::Ignore; }
};
class Nesting : public ScriptedProvider {
public:
    Result messageBox(const MessageBoxRequest& r) override {
        // The title test ends the recursion: the inner box re-enters this method with the title
        // "inner" and goes straight to the base class. The `dialogs::` prefix is required because
        // this member hides the free function of the same name.
        if (r.title == "outer") inner = dialogs::messageBox("inner", Buttons::YesNo, Icon::None, "inner");
        return ScriptedProvider::messageBox(r);
    }
    // Zero matches none of the seven answers, so a later Yes can only come from the nested call.
    Result inner{};
};
} // namespace

TEST(DialogsService, AnswerThatIsNoButtonOfTheBoxBecomesTheUnattendedAnswer) {
    ScopedProvider s(std::make_shared<WrongAnswer>());
    log::Capture cap;
    EXPECT_EQ(messageBox("Save?", Buttons::YesNo), Result::No);
    // The bad answer is logged by its number, 5 for Ignore, and the replacement by its name.
    EXPECT_TRUE(cap.contains("answer 5 is none of the box's buttons, taken as No"));
}

TEST(DialogsService, AProviderMayShowABoxWhileShowingOne) {
    auto p = std::make_shared<Nesting>();
    ScopedProvider s(p);
    // The inner box asks the script before the outer one does, so the first answer, Yes, is the
    // inner box's and Cancel the outer's. A non-recursive lock held by the service during the
    // provider call would hang this test.
    p->answer(Result::Yes).answer(Result::Cancel);
    EXPECT_EQ(messageBox("x", Buttons::OKCancel, Icon::None, "outer"), Result::Cancel);
    EXPECT_EQ(p->inner, Result::Yes);
    EXPECT_TRUE(p->errors().empty());
}

// The text is split at each bar into pairs of description and patterns. Spaces and letter case are
// kept, "*.EXE;*.COM" stays one pattern string, a description without a partner gets empty
// patterns, and an empty filter gives no pairs.
TEST(DialogsText, FilterParsing) {
    struct Case {
        const char* filter;
        std::vector<std::pair<std::string, std::string>> expect;
    } cases[] = {
        {"Text (*.txt)|*.txt|All (*.*)|*.*", {{"Text (*.txt)", "*.txt"}, {"All (*.*)", "*.*"}}},
        {" TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*",
         {{" TUNEDECK Device Table Files (*.tbl)", "*.TBL"}, {"All Files", "*.*"}}},
        {"Programs|*.EXE;*.COM", {{"Programs", "*.EXE;*.COM"}}},
        {"All (*.*)", {{"All (*.*)", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto got = parseFilter(c.filter);
        // Stops before the loop below could index past the shorter list.
        ASSERT_EQ(got.size(), c.expect.size()) << c.filter;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].description, c.expect[i].first);
            EXPECT_EQ(got[i].patterns, c.expect[i].second);
        }
    }
}

// These are the texts that log lines and script errors are built from, so a change of wording also
// breaks the tests that compare those. CR, LF and CR LF each become one "\n", and other control
// characters a hex escape such as "\x01".
TEST(DialogsText, DescribeEachKind) {
    // Leaves `fileName` unset, and the expected text accordingly mentions just the filter and the
    // extension.
    FileDialogRequest f;
    f.kind = FileDialogKind::Save;
    f.filter = "Text (*.txt)|*.txt";
    f.defaultExt = "Txt";
    struct Case {
        Request request;
        const char* text;
    } cases[] = {
        {box("No Drives Defined", "line 1\rline 2\r\nline 3\n\x01", Buttons::OK, Icon::Information),
         "message box \"No Drives Defined\": line 1\\nline 2\\nline 3\\n\\x01 [OK, information]"},
        {InputBoxRequest{"Input the Right Column:", "Right Column Adjust", " 200"},
         "input box \"Right Column Adjust\": Input the Right Column: [preset \" 200\"]"},
        {f, "save file dialog [filter \"Text (*.txt)|*.txt\", extension \"Txt\"]"},
        {PrintDialogRequest{PrintDialogKind::PrintSetup, false, false}, "print setup dialog"},
        {FontDialogRequest{{"Courier New", 9.5, true, true}, true},
         "font dialog [\"Courier New\" 9.5, bold, italic]"},
        {ColorDialogRequest{0x00C0C0C0}, "colour dialog [preset 0xC0C0C0]"},
        {BeepRequest{}, "beep"},
        {HelpRequest{"VELTRA.HLP", HelpCommand::Contents, 0, {}}, "help \"VELTRA.HLP\" contents"},
        {HelpRequest{"VELTRA.HLP", HelpCommand::Quit, 0, {}}, "help \"VELTRA.HLP\" quit"},
    };
    // Each row holds a Request variant, so this single call covers how describe() picks the text
    // for the kind inside.
    for (const auto& c : cases) EXPECT_EQ(describe(c.request), c.text);
}
