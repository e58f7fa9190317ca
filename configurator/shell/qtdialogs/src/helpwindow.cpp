/*
 * Connects the help window's buttons to its text browser and brings requested pages to the front.
 * The browser's signals drive the Back and Forward buttons and the title, while showPage sets the
 * address the contents button returns to.
 */
#include "qtdialogs/helpwindow.h"

namespace tunedeck::qtdialogs {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setupUi(this);
    connect(cmdContents, &QToolButton::clicked, this, [this] {
        // Until the first showPage the address is empty, and the button does nothing.
        if (contents_.isValid()) txtPage->setSource(contents_);
    });
    connect(cmdBack, &QToolButton::clicked, txtPage, &QTextBrowser::backward);
    connect(cmdForward, &QToolButton::clicked, txtPage, &QTextBrowser::forward);
    connect(txtPage, &QTextBrowser::backwardAvailable, cmdBack, &QToolButton::setEnabled);
    connect(txtPage, &QTextBrowser::forwardAvailable, cmdForward, &QToolButton::setEnabled);
    // The window's title follows the page's own title.
    connect(txtPage, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = txtPage->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("TUNEDECK Help") : title);
    });
    cmdBack->setEnabled(false);
    cmdForward->setEnabled(false);
}

void HelpWindow::showPage(const QUrl& page, const QUrl& contents) {
    contents_ = contents;
    txtPage->setSource(page);
    if (!page.fragment().isEmpty()) txtPage->scrollToAnchor(page.fragment());
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

} // namespace tunedeck::qtdialogs
