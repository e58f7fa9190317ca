// The configurator's dialogs provider: every box and dialog of the dialogs service shown
// with Qt Widgets, modal to the active window. Install it once the QApplication exists:
//   dialogs::setProvider(std::make_shared<qtdialogs::QtProvider>("TUNEDECK"));
//   dialogs::setUiThread();
#pragma once

#include "platform/dialogs.h"
#include "qtdialogs/helppages.h"
#include "qtdialogs/helpwindow.h"

#include <QPointer>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

namespace tunedeck::qtdialogs {

class QtProvider : public dialogs::Provider {
public:
    // `defaultTitle` captions boxes that come without a title (the program's title); empty
    // takes the application's display name.
    explicit QtProvider(QString defaultTitle = {});
    ~QtProvider() override;

    void setDefaultTitle(QString title) { defaultTitle_ = std::move(title); }
    QString defaultTitle() const;

    // Help: where the pages are (default HelpPages::defaultRoot()), and how a page is opened
    // (default: the program's own help window, HelpWindow; a test may put a recorder here).
    void setHelpRoot(std::filesystem::path root) { pages_ = HelpPages(std::move(root)); }
    const HelpPages& helpPages() const { return pages_; }
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

    // The printer the print and page set-up dialogs last set up, for the code that prints;
    // nullptr when this build has no printing.
    QPrinter* printer();
    static bool printingAvailable();

    dialogs::Result messageBox(const dialogs::MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const dialogs::InputBoxRequest& request) override;
    dialogs::FileDialogResult fileDialog(const dialogs::FileDialogRequest& request) override;
    dialogs::PrintDialogResult printDialog(const dialogs::PrintDialogRequest& request) override;
    std::optional<dialogs::Font> fontDialog(const dialogs::FontDialogRequest& request) override;
    std::optional<dialogs::Color> colorDialog(const dialogs::ColorDialogRequest& request) override;
    void beep() override;
    bool help(const dialogs::HelpRequest& request) override;
    // The help window, once help has been shown (nullptr before).
    HelpWindow* helpWindow() const { return helpWindow_; }

private:
    QString titleOr(std::string_view title) const;
    dialogs::Result showBox(const QString& title, const QString& text, dialogs::Buttons buttons,
                            dialogs::Icon icon, int defaultButton, bool topmost);
    void helpFailure(const QString& text);
    bool showHelpPage(const QUrl& url, const std::filesystem::path& contents);
    static QWidget* parentWidget();

    QString defaultTitle_;
    HelpPages pages_;
    UrlOpener opener_;
    QPointer<HelpWindow> helpWindow_;
    std::unique_ptr<QPrinter> printer_;
};

} // namespace tunedeck::qtdialogs
