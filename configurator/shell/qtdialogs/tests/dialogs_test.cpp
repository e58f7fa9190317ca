#include "qtdialogs/conversion.h"
#include "qtdialogs/lineprinter.h"
#include "qtdialogs/qtprovider.h"

#include "modal.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>

#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#endif

namespace tunedeck::qtdialogs {
namespace {

using test::onModal;

// ---- input box ---------------------------------------------------------------------------

TEST(QtDialogsInputBox, ShowsPromptTitleAndPresetAndAnswersInWindows1252) {
    QtProvider provider;
    QString title, prompt, preset;
    Qt::TextFormat format = Qt::AutoText;
    onModal<QInputDialog>([&](QInputDialog* dlg) {
        title = dlg->windowTitle();
        prompt = dlg->labelText();
        preset = dlg->textValue();
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text() == prompt) format = l->textFormat();
        dlg->setTextValue(QString::fromUtf8("90\u00B0 <x>"));
        QMetaObject::invokeMethod(dlg, "accept");
    });
    auto answer = provider.inputBox({"Angle in \xB0:\r\nnew value", "Offset", "45\xB0"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "90\xB0 <x>");
    EXPECT_EQ(title, "Offset");
    EXPECT_EQ(prompt, QString::fromUtf8("Angle in \u00B0:\nnew value"));
    EXPECT_EQ(preset, QString::fromUtf8("45\u00B0"));
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(QtDialogsInputBox, CancelGivesNothingAndTheServiceGivesEmptyText) {
    auto provider = std::make_shared<QtProvider>();
    onModal<QInputDialog>([](QInputDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(provider->inputBox({"Name?", "", "preset"}));

    dialogs::ScopedProvider scoped(provider);
    QString title;
    onModal<QInputDialog>([&](QInputDialog* dlg) {
        title = dlg->windowTitle();
        dlg->reject();
    });
    EXPECT_EQ(dialogs::inputBox("Name?", {}, "preset"), "");
    EXPECT_EQ(title, "TUNEDECK");
}

// ---- file dialogs ------------------------------------------------------------------------

struct FileSeen {
    QString title;
    QStringList shownFilters; // as the user reads them
    QString selectedFilter;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool confirmOverwrite = false;
    bool caseSensitive = true;
    QString directory;
};

void record(QFileDialog* dlg, FileSeen& seen) {
    seen.title = dlg->windowTitle();
    if (auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < combo->count(); ++i) seen.shownFilters << combo->itemText(i);
    if (auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        seen.selectedFilter = combo->currentText();
    seen.acceptMode = dlg->acceptMode();
    seen.fileMode = dlg->fileMode();
    seen.confirmOverwrite = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
    seen.caseSensitive = dlg->filter().testFlag(QDir::CaseSensitive);
    seen.directory = dlg->directory().absolutePath();
}

TEST(QtDialogsFileDialog, SaveShowsTheFiltersAsWrittenAndAddsTheDefaultExtension) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtProvider provider;
    FileSeen seen;
    onModal<QFileDialog>([&](QFileDialog* dlg) {
        record(dlg, seen);
        dlg->selectFile(QStringLiteral("listing"));
        dlg->selectNameFilter(dlg->nameFilters().at(1));
        QMetaObject::invokeMethod(dlg, "accept");
    });
    dialogs::FileDialogRequest r;
    r.kind = dialogs::FileDialogKind::Save;
    r.filter = "Text (*.txt)|*.txt|All (*.*)|*.*";
    r.filterIndex = 1;
    r.defaultExt = "Txt";
    r.initialDir = dir.path().toStdString();
    r.overwritePrompt = true;
    auto result = provider.fileDialog(r);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.fileName, (dir.path() + "/listing.Txt").toStdString());
    EXPECT_EQ(result.filterIndex, 2);
    EXPECT_EQ(seen.title, "Save As");
    EXPECT_EQ(seen.shownFilters, (QStringList{"Text (*.txt)", "All (*.*)"}));
    EXPECT_EQ(seen.selectedFilter, "Text (*.txt)");
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_TRUE(seen.confirmOverwrite);
    EXPECT_FALSE(seen.caseSensitive); // *.TBL finds x.tbl, as the program expects
    EXPECT_EQ(seen.directory, QDir(dir.path()).absolutePath());
}

TEST(QtDialogsFileDialog, OpenPresetsFilterIndexAndNameAndHonoursItsFlags) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile existing(dir.filePath(QStringLiteral("CADENZO.EXE")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    struct Case {
        bool mustExist;
        int filterIndex;
        QString expectedFilter;
        QFileDialog::FileMode mode;
    } cases[] = {
        {true, 1, "Programs", QFileDialog::ExistingFile},
        {false, 2, "All Files", QFileDialog::AnyFile},
        {true, 7, "Programs", QFileDialog::ExistingFile}, // out of range: the first
    };
    QtProvider provider;
    for (const auto& c : cases) {
        FileSeen seen;
        onModal<QFileDialog>([&](QFileDialog* dlg) {
            record(dlg, seen);
            QMetaObject::invokeMethod(dlg, "accept"); // the preset name
        });
        dialogs::FileDialogRequest r;
        r.title = "Locate Cadenzo";
        r.filter = "Programs|*.EXE|All Files|*.*";
        r.filterIndex = c.filterIndex;
        r.initialDir = dir.path().toStdString();
        r.fileName = "CADENZO.EXE";
        r.fileMustExist = c.mustExist;
        r.overwritePrompt = true; // means nothing when opening
        auto result = provider.fileDialog(r);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.fileName, dir.filePath("CADENZO.EXE").toStdString());
        EXPECT_EQ(result.filterIndex, c.filterIndex == 2 ? 2 : 1);
        EXPECT_EQ(seen.title, "Locate Cadenzo");
        EXPECT_EQ(seen.selectedFilter, c.expectedFilter);
        EXPECT_EQ(seen.fileMode, c.mode);
        EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptOpen);
        EXPECT_FALSE(seen.confirmOverwrite);
    }
}

TEST(QtDialogsFileDialog, CancelAndDefaults) {
    QtProvider provider;
    FileSeen seen;
    onModal<QFileDialog>([&](QFileDialog* dlg) {
        record(dlg, seen);
        dlg->reject();
    });
    dialogs::FileDialogRequest r;
    r.filter = "Device tables (*.tbl)|*.tbl";
    r.fileName = "*.tbl"; // a pattern is not a name
    auto result = provider.fileDialog(r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.fileName, "");
    EXPECT_EQ(seen.title, "Open");

    dialogs::FileDialogRequest save;
    save.kind = dialogs::FileDialogKind::Save;
    onModal<QFileDialog>([&](QFileDialog* dlg) {
        record(dlg, seen);
        dlg->reject();
    });
    EXPECT_FALSE(provider.fileDialog(save).ok);
    EXPECT_EQ(seen.title, "Save As");
    EXPECT_FALSE(seen.confirmOverwrite);
}

TEST(QtDialogsFileDialog, ANameTheCodePageCannotHoldIsRefusedWithABox) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtProvider provider;
    QString boxText;
    onModal<QFileDialog>([&](QFileDialog* dlg) {
        onModal<QMessageBox>(
            [&](QMessageBox* box) {
                boxText = box->text();
                box->accept();
            },
            dlg);
        dlg->selectFile(QString::fromUtf8("\u4E2D.txt"));
        QMetaObject::invokeMethod(dlg, "accept");
    });
    dialogs::FileDialogRequest r;
    r.kind = dialogs::FileDialogKind::Save;
    r.initialDir = dir.path().toStdString();
    auto result = provider.fileDialog(r);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(boxText.contains(QString::fromUtf8("\u4E2D.txt"))) << boxText.toStdString();
}

// ---- print dialogs -----------------------------------------------------------------------

#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
TEST(QtDialogsPrint, PrintDialogOffersWhatTheRequestAllowsAndReportsTheChoice) {
    QtProvider provider;
    ASSERT_TRUE(QtProvider::printingAvailable());
    struct Case {
        bool noPageNums, noSelection, chooseSelection;
    } cases[] = {{true, true, false}, {false, false, true}, {true, false, false}};
    for (const auto& c : cases) {
        bool pageRange = c.noPageNums, selection = c.noSelection;
        onModal<QPrintDialog>([&](QPrintDialog* dlg) {
            auto* range = dlg->findChild<QRadioButton*>(QStringLiteral("printRange"));
            auto* sel = dlg->findChild<QRadioButton*>(QStringLiteral("printSelection"));
            ASSERT_TRUE(range && sel);
            pageRange = !range->isHidden();
            selection = !sel->isHidden();
            if (c.chooseSelection) sel->setChecked(true);
            QMetaObject::invokeMethod(dlg, "accept");
        });
        auto result = provider.printDialog({dialogs::PrintDialogKind::Print, c.noPageNums, c.noSelection});
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.selection, c.chooseSelection);
        EXPECT_EQ(pageRange, !c.noPageNums);
        EXPECT_EQ(selection, !c.noSelection);
    }
    onModal<QPrintDialog>([](QPrintDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(provider.printDialog({}).ok);
    EXPECT_NE(provider.printer(), nullptr);
}

TEST(QtDialogsPrint, DocumentsGoToTheProvidersPrinterOrTheOneSwappedIn) {
    // The program's printer: the Qt provider's, here printing into a PDF file.
    auto provider = std::make_shared<QtProvider>();
    dialogs::ScopedProvider scoped(provider);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("listing.pdf"));
    provider->printer()->setOutputFormat(QPrinter::PdfFormat);
    provider->printer()->setOutputFileName(pdf);
    std::vector<std::string> lines(150, "     line of a listing \xe9");  // more than a page
    EXPECT_TRUE(printDocument(lines));
    EXPECT_GT(QFileInfo(pdf).size(), 0);

    // A test's printer records each document; one that fails says so.
    RecordingLinePrinter recording;
    ScopedLinePrinter swapped(recording);
    EXPECT_TRUE(printDocument({"", "A", "B"}));
    ASSERT_EQ(recording.documents.size(), 1u);
    EXPECT_EQ(recording.documents[0], (std::vector<std::string>{"", "A", "B"}));
    recording.fail = true;
    EXPECT_FALSE(printDocument({"C"}));
}

TEST(QtDialogsPrint, PageSetupAcceptedOrCancelled) {
    QtProvider provider;
    onModal<QPageSetupDialog>([](QPageSetupDialog* dlg) { dlg->accept(); });
    EXPECT_TRUE(provider.printDialog({dialogs::PrintDialogKind::PrintSetup}).ok);
    onModal<QPageSetupDialog>([](QPageSetupDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(provider.printDialog({dialogs::PrintDialogKind::PrintSetup}).ok);
}
#endif

// ---- font and colour ---------------------------------------------------------------------

TEST(QtDialogsFont, PresetIsShownAndTheChoiceReturned) {
    QtProvider provider;
    QFont shown;
    onModal<QFontDialog>([&](QFontDialog* dlg) {
        shown = dlg->currentFont();
        QFont f = shown;
        f.setPointSizeF(14);
        f.setItalic(true);
        dlg->setCurrentFont(f);
        QMetaObject::invokeMethod(dlg, "accept");
    });
    dialogs::FontDialogRequest r;
    r.preset = {"", 10, false, false};
    auto font = provider.fontDialog(r);
    ASSERT_TRUE(font);
    EXPECT_DOUBLE_EQ(shown.pointSizeF(), 10);
    EXPECT_EQ(font->size, 14);
    EXPECT_TRUE(font->italic);
    EXPECT_EQ(QString::fromStdString(font->name), shown.family());

    onModal<QFontDialog>([](QFontDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(provider.fontDialog(r));
}

TEST(QtDialogsColour, BgrPresetShownAndChoiceReturnedAsBgr) {
    QtProvider provider;
    QColor shown;
    onModal<QColorDialog>([&](QColorDialog* dlg) {
        shown = dlg->currentColor();
        dlg->setCurrentColor(QColor(0x12, 0x34, 0x56));
        QMetaObject::invokeMethod(dlg, "accept");
    });
    auto colour = provider.colorDialog({0x0000FF});
    ASSERT_TRUE(colour);
    EXPECT_EQ(shown, QColor(255, 0, 0));
    EXPECT_EQ(*colour, 0x563412u);

    onModal<QColorDialog>([](QColorDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(provider.colorDialog({0xFF0000}));
}

TEST(QtDialogsBeep, BeepsWithoutABox) {
    QtProvider provider;
    provider.beep();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace tunedeck::qtdialogs
