// The program's own help window: shows the shipped HTML help pages in a QTextBrowser, so help
// works on a machine without a web browser. Links between the pages stay in the window;
// links to web pages go to the desktop's handler.
#pragma once

#include "ui_HelpWindow.h"

#include <QUrl>
#include <QWidget>

namespace tunedeck::qtdialogs {

class HelpWindow : public QWidget, public Ui::HelpWindow {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the page (a local file, with the topic as fragment where there is one), brings
    // the window to the front and remembers the page's folder index as its contents.
    void showPage(const QUrl& page, const QUrl& contents);
    QUrl page() const { return txtPage->source(); }

private:
    QUrl contents_;
};

} // namespace tunedeck::qtdialogs
