#include "qtdialogs/qtprovider.h"

#include <QFile>

#include "qtdialogs/conversion.h"
#include "kit/screen.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>

#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#else
class QPrinter {};
#endif

namespace tunedeck::qtdialogs {

using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {

QMessageBox::StandardButton standardButton(Result r) {
    switch (r) {
    case Result::OK: return QMessageBox::Ok;
    case Result::Cancel: return QMessageBox::Cancel;
    case Result::Abort: return QMessageBox::Abort;
    case Result::Retry: return QMessageBox::Retry;
    case Result::Ignore: return QMessageBox::Ignore;
    case Result::Yes: return QMessageBox::Yes;
    case Result::No: return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// The captions the program's boxes have always had, whatever Qt's translation says.
QString caption(Result r) {
    switch (r) {
    case Result::OK: return QStringLiteral("OK");
    case Result::Cancel: return QStringLiteral("Cancel");
    case Result::Abort: return QStringLiteral("&Abort");
    case Result::Retry: return QStringLiteral("&Retry");
    case Result::Ignore: return QStringLiteral("&Ignore");
    case Result::Yes: return QStringLiteral("&Yes");
    case Result::No: return QStringLiteral("&No");
    }
    return {};
}

QMessageBox::Icon qtIcon(Icon icon) {
    switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

QString fileNameOf(std::string_view path) {
    auto sep = path.find_last_of("/\\");
    return fromCp1252(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// 1-based index of the filter in force. Depending on the Qt version the dialog names it by the
// whole name filter or, with the details hidden, by its description alone.
int filterIndexOf(const QStringList& filters, const QString& selected) {
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filters[i] == selected) return static_cast<int>(i) + 1;
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filterDescription(filters[i]).simplified() == selected.simplified()) return static_cast<int>(i) + 1;
    return filters.isEmpty() ? 0 : 1;
}

#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
// Qt's own print dialog offers a page range whatever the options say; a request without page
// numbers takes the range widgets away each time the dialog lays itself out on showing.
class PrintDialog : public QPrintDialog {
public:
    PrintDialog(QPrinter* printer, QWidget* parent, bool noPageNums)
        : QPrintDialog(printer, parent), noPageNums_(noPageNums) {}
    void setVisible(bool visible) override {
        QPrintDialog::setVisible(visible);
        if (!visible || !noPageNums_) return;
        QWidget* group = findChild<QWidget*>(QStringLiteral("gbPrintRange"));
        if (!group) return;
        for (const char* name : {"printRange", "from", "label_3", "to", "pagesRadioButton", "pagesLineEdit"})
            if (QWidget* w = group->findChild<QWidget*>(QLatin1String(name))) w->hide();
    }

private:
    bool noPageNums_;
};
#endif

QString nativePath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Qt lays a message box's text out at most half the screen wide and wraps every line past
// that. The program's texts break their own lines, so a line wrapped again leaves a word or
// two on a line of its own. This box is as wide as its widest line needs, as far as the
// screen allows; only a line wider than that is wrapped, and at its words.
class LinesBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override {
        // Once widened to its lines, the box keeps that size: Qt would cap it again at every
        // layout request and the box would be widened again, and a box on the screen that
        // changes its size twice is placed twice (the window manager shows both moves).
        if (e->type() == QEvent::LayoutRequest && widened_) {
            holdLines();
            fitLines();
            return QDialog::event(e);
        }
        // Qt sizes the box again at every layout request; the lines' width is set first.
        if (e->type() == QEvent::LayoutRequest) holdLines();
        const bool done = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest) fitLines();
        return done;
    }
    void showEvent(QShowEvent* e) override {
        holdLines();
        QMessageBox::showEvent(e);
        fitLines();
    }

private:
    QLabel* textLabel() const { return findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }

    // The widest the box may be: the screen's free width less the window's frame (a frame
    // not known yet is taken as a narrow one).
    int widestBox() const {
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!s) return QWIDGETSIZE_MAX;
        const int frame = frameGeometry().width() - geometry().width();
        return s->availableGeometry().width() - (frame > 0 ? frame : 16);
    }

    // Gives the text label the width of the text's widest line, less what the box would
    // then lack on the screen.
    void holdLines() {
        QLabel* label = textLabel();
        if (!label || !layout() || settingWidth_) return;
        settingWidth_ = true;
        const QFontMetrics fm(label->font());
        int widest = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        const QMargins m = label->contentsMargins();
        // A pixel for the rounding between the measure and the drawn line.
        int want = widest + m.left() + m.right() + 2 * label->margin() + 1;
        label->setMinimumWidth(want);
        const int over = layout()->totalMinimumSize().width() - widestBox();
        if (over > 0) label->setMinimumWidth(std::max(0, want - over));
        settingWidth_ = false;
    }

    // Qt caps a box below the screen's width and then wraps its text anywhere, words cut;
    // a box whose lines need more is widened to them again, its text wrapped at words.
    void fitLines() {
        QLabel* label = textLabel();
        if (!label || !layout() || settingWidth_) return;
        const int need = layout()->totalMinimumSize().width();
        if (width() >= need) return;
        settingWidth_ = true;
        for (QTextDocument* doc : label->findChildren<QTextDocument*>()) {
            QTextOption o = doc->defaultTextOption();
            o.setWrapMode(QTextOption::WordWrap);
            doc->setDefaultTextOption(o);
        }
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(need)
                                                         : layout()->totalMinimumSize().height();
        setFixedSize(need, height);
        widened_ = true;
        settingWidth_ = false;
    }

    bool settingWidth_ = false;
    bool widened_ = false;
};

} // namespace

QtProvider::QtProvider(QString defaultTitle)
    : defaultTitle_(std::move(defaultTitle)), pages_(HelpPages::defaultRoot()) {}

QtProvider::~QtProvider() { delete helpWindow_.data(); }

QString QtProvider::defaultTitle() const {
    return defaultTitle_.isEmpty() ? QGuiApplication::applicationDisplayName() : defaultTitle_;
}

QString QtProvider::titleOr(std::string_view title) const {
    return title.empty() ? defaultTitle() : fromCp1252(title);
}

QWidget* QtProvider::parentWidget() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

// ---- message and input boxes -------------------------------------------------------------

Result QtProvider::showBox(const QString& title, const QString& text, Buttons buttons, Icon icon,
                           int defaultButton, bool topmost) {
    kit::beforeBox();
    LinesBox box(parentWidget());
    box.setWindowTitle(title);
    // Texts come from devices and files as well as from the program: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(qtIcon(icon));
    if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    const std::vector<Result> answers = dialogs::buttonResults(buttons);
    std::vector<QPushButton*> order;
    for (Result r : answers) {
        QPushButton* b = box.addButton(standardButton(r));
        b->setText(caption(r));
        order.push_back(b);
    }
    int def = defaultButton >= 0 && defaultButton < static_cast<int>(order.size()) ? defaultButton : 0;
    box.setDefaultButton(order[static_cast<std::size_t>(def)]);
    // Escape and the window's close button answer what closing the box means for this set.
    const Result closing = dialogs::unattendedAnswer(buttons);
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i] == closing) box.setEscapeButton(order[i]);

    box.exec();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (box.clickedButton() == order[i]) return answers[i];
    return closing;
}

Result QtProvider::messageBox(const dialogs::MessageBoxRequest& request) {
    return showBox(titleOr(request.title), displayText(request.text), request.buttons, request.icon,
                   request.defaultButton, request.topmost);
}

std::optional<std::string> QtProvider::inputBox(const dialogs::InputBoxRequest& request) {
    QInputDialog dlg(parentWidget());
    dlg.setWindowTitle(titleOr(request.title));
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setLabelText(displayText(request.prompt));
    for (QLabel* label : dlg.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    dlg.setTextValue(fromCp1252(request.defaultText));
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return toCp1252(dlg.textValue());
}

// ---- file dialogs ------------------------------------------------------------------------

dialogs::FileDialogResult QtProvider::fileDialog(const dialogs::FileDialogRequest& request) {
    const bool open = request.kind == dialogs::FileDialogKind::Open;
    QString title = request.title.empty() ? (open ? QStringLiteral("Open") : QStringLiteral("Save As"))
                                          : fromCp1252(request.title);
    QFileDialog dlg(parentWidget(), title);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    dlg.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(open && request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, open || !request.overwritePrompt);

    const QStringList filters = toQtNameFilters(request.filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
        dlg.selectNameFilter(filters[index - 1]);
    }
    QString ext = fromCp1252(request.defaultExt);
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    dlg.setDefaultSuffix(ext);
    if (!request.initialDir.empty()) dlg.setDirectory(fromCp1252(request.initialDir));
    // A pattern in the name box ("*.prg") only narrows what is listed; the filters do that here.
    QString preset = fromCp1252(request.fileName);
    if (!preset.isEmpty() && !preset.contains(QLatin1Char('*')) && !preset.contains(QLatin1Char('?')))
        dlg.selectFile(preset);

    if (dlg.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dlg.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return {};
    const QString path = applyDefaultExtension(chosen.first(), ext);
    std::string bytes = toCp1252(path);
    if (fromCp1252(bytes) != path) {
        // The program keeps names in its own code page; a name it cannot hold would come back
        // as another file's name.
        showBox(title,
                QStringLiteral("The name \"%1\" has characters this program cannot use in a file "
                               "name. Please choose another name.").arg(path),
                Buttons::OK, Icon::Exclamation, 0, false);
        return {};
    }
    dialogs::FileDialogResult result;
    result.ok = true;
    result.fileName = std::move(bytes);
    result.filterIndex = filterIndexOf(filters, dlg.selectedNameFilter());
    return result;
}

// ---- print dialogs -----------------------------------------------------------------------

bool QtProvider::printingAvailable() {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
    return true;
#else
    return false;
#endif
}

QPrinter* QtProvider::printer() {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    return printer_.get();
#else
    return nullptr;
#endif
}

dialogs::PrintDialogResult QtProvider::printDialog(const dialogs::PrintDialogRequest& request) {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
    QPrinter* p = printer();
    auto printerName = [p] {
        QString name = p->printerName();
        return toCp1252(name.isEmpty() ? p->outputFileName() : name);
    };
    dialogs::PrintDialogResult result;
    if (request.kind == dialogs::PrintDialogKind::PrintSetup) {
        QPageSetupDialog dlg(p, parentWidget());
        if (dlg.exec() != QDialog::Accepted) return {};
        result.ok = true;
        result.printer = printerName();
        return result;
    }
    // Every print starts from "All", as the request has no range to preset.
    p->setPrintRange(QPrinter::AllPages);
    PrintDialog dlg(p, parentWidget(), request.noPageNums);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, !request.noPageNums);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, !request.noSelection);
    if (dlg.exec() != QDialog::Accepted) return {};
    result.ok = true;
    result.selection = dlg.printRange() == QAbstractPrintDialog::Selection;
    result.printer = printerName();
    return result;
#else
    (void)request;
    showBox(defaultTitle(), QStringLiteral("Printing is not available."), Buttons::OK,
            Icon::Exclamation, 0, false);
    return {};
#endif
}

// ---- font and colour ---------------------------------------------------------------------

std::optional<dialogs::Font> QtProvider::fontDialog(const dialogs::FontDialogRequest& request) {
    QFont preset;
    if (!request.preset.name.empty()) preset.setFamily(fromCp1252(request.preset.name));
    if (request.preset.size > 0) preset.setPointSizeF(request.preset.size);
    preset.setBold(request.preset.bold);
    preset.setItalic(request.preset.italic);
    QFontDialog dlg(parentWidget());
    dlg.setOption(QFontDialog::DontUseNativeDialog);
    dlg.setCurrentFont(preset);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    QFont f = dlg.selectedFont();
    dialogs::Font out;
    out.name = toCp1252(f.family());
    out.size = f.pointSizeF() > 0 ? f.pointSizeF() : 0;
    out.bold = f.bold();
    out.italic = f.italic();
    return out;
}

std::optional<dialogs::Color> QtProvider::colorDialog(const dialogs::ColorDialogRequest& request) {
    QColorDialog dlg(parentWidget());
    dlg.setOption(QColorDialog::DontUseNativeDialog);
    if (QColor preset = toQColor(request.preset); preset.isValid()) dlg.setCurrentColor(preset);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return fromQColor(dlg.selectedColor());
}

// ---- beep and help -----------------------------------------------------------------------

bool QtProvider::showHelpPage(const QUrl& url, const std::filesystem::path& contents) {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (!helpWindow_) {
        helpWindow_ = new HelpWindow;
        helpWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    std::error_code ec;
    const QUrl index = std::filesystem::is_regular_file(contents, ec) ? QUrl::fromLocalFile(nativePath(contents)) : url;
    helpWindow_->showPage(url, index);
    return true;
}

void QtProvider::beep() { QApplication::beep(); }

void QtProvider::helpFailure(const QString& text) {
    showBox(defaultTitle(), text, Buttons::OK, Icon::Exclamation, 0, false);
}

bool QtProvider::help(const dialogs::HelpRequest& request) {
    // Quit closes the help window this program opened, if it did.
    if (request.command == dialogs::HelpCommand::Quit) {
        if (helpWindow_) helpWindow_->close();
        return true;
    }

    const HelpPages::Page page = pages_.resolve(request.file, request.command, request.contextId);
    const QString file = fileNameOf(request.file);
    switch (page.status) {
    case HelpPages::Status::Found:
        break;
    case HelpPages::Status::NoHelpFile: {
        QString text = QStringLiteral("Help is not available: the help file \"%1\" is not installed.").arg(file);
        if (!page.folder.empty()) text += QStringLiteral("\n\n(%1)").arg(nativePath(page.folder));
        helpFailure(text);
        return false;
    }
    case HelpPages::Status::NoPage: {
        QString what = request.command == dialogs::HelpCommand::Context
                           ? QStringLiteral("topic %1").arg(request.contextId)
                           : QStringLiteral("the contents");
        helpFailure(QStringLiteral("Help is not available for %1 of the help file \"%2\": no help page "
                                   "was found in\n%3")
                        .arg(what, file, nativePath(page.folder)));
        return false;
    }
    }
    QUrl url = QUrl::fromLocalFile(nativePath(page.page));
    // A topic without a page of its own is shown at its entry in the folder's index.
    if (request.command == dialogs::HelpCommand::Context && page.page.filename() == "index.html")
        url.setFragment(QStringLiteral("ctx-%1").arg(request.contextId));
    const bool opened = opener_ ? opener_(url) : showHelpPage(url, page.folder / "index.html");
    if (!opened) {
        helpFailure(QStringLiteral("The help page could not be opened:\n%1").arg(nativePath(page.page)));
        return false;
    }
    return true;
}

} // namespace tunedeck::qtdialogs
