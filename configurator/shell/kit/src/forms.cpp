#include "kit/forms.h"

#include "kit/placement.h"
#include "kit/text.h"

#include "platform/vbrt.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextEdit>
#include <QWidget>

namespace tunedeck::kit {

std::optional<std::string> formCaption(std::string_view captionString, std::string_view title,
                                       int commMode) {
    std::string caption(captionString);
    caption += title;
    switch (commMode) {
    case kOnLine: return caption;
    case kOffLine: return caption + "  (Off-Line)";
    case kDemo: return caption + "  (Demo mode)";
    default: return std::nullopt;
    }
}

void SetFormCaption(QWidget& form, std::string_view title, std::string_view captionString,
                    int commMode) {
    auto caption = formCaption(captionString, title, commMode);
    if (caption) form.setWindowTitle(fromCp1252(*caption));
}

namespace {

// The control kinds whose font follows the form: chart, combo box, label, up-down, command
// button, list box, frame and check box.
bool takesFormFont(const QWidget* w) {
    if (qobject_cast<const QRadioButton*>(w)) return false;
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QPushButton*>(w) ||
           qobject_cast<const QCheckBox*>(w) || qobject_cast<const QGroupBox*>(w) ||
           w->inherits("QListView") || w->inherits("QCustomPlot");
}

// Text boxes and option buttons keep their fonts even though Qt would hand the form's new
// font down to them.
bool keepsOwnFont(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QRadioButton*>(w);
}

void substituteFormFont() {
    static bool done = false;
    if (done) return;
    done = true;
    // Draw the old family with the desktop's own sans-serif face.
    QFont::insertSubstitution(kFormFontFamily, QApplication::font().family());
}

} // namespace

void SetFormFonts(QWidget& form) {
    substituteFormFont();
    const auto children = form.findChildren<QWidget*>();
    // Pin the fonts of the kinds that keep theirs before the form's font changes.
    for (QWidget* w : children)
        if (keepsOwnFont(w)) {
            // Only attributes set on a font of its own win over the parent's; mark the
            // family as the widget's own.
            QFont own = w->font();
            own.setFamily(own.family());
            w->setFont(own);
        }
    QFont f = form.font();
    f.setFamily(kFormFontFamily);
    form.setFont(f);
    for (QWidget* w : children) {
        if (!takesFormFont(w)) continue;
        if (w->font().family().compare("Symbol", Qt::CaseInsensitive) == 0) continue;
        QFont cf = w->font();
        cf.setFamily(kFormFontFamily);
        w->setFont(cf);
    }
    form.update();
}

namespace {

double dpiX(const QWidget* w) {
    const QScreen* s = w ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}

double dpiY(const QWidget* w) {
    const QScreen* s = w ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

QRect screenRect(const QWidget& form) {
    const QScreen* s = form.screen();
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

} // namespace

int twipsToPixelsX(int twips, const QWidget* widget) {
    return static_cast<int>(vbrt::RoundHalfEven(twips * dpiX(widget) / 1440.0));
}

int twipsToPixelsY(int twips, const QWidget* widget) {
    return static_cast<int>(vbrt::RoundHalfEven(twips * dpiY(widget) / 1440.0));
}

void CenterForm(QWidget& form) {
    if (form.isMaximized()) return;
    // Centred again once shown at its final size (kit/placement.h).
    markCentred(form);
    QRect scr = screenRect(form);
    QSize outer = form.frameGeometry().size();
    form.move(scr.x() + (scr.width() - outer.width()) / 2,
              scr.y() + (scr.height() - outer.height()) / 2);
}

void SetStandardFormSize(QWidget& form) {
    form.setWindowState(Qt::WindowNoState);
    // The original sizes the outer frame; the client area is that less the frame.
    QSize frame = form.frameGeometry().size() - form.geometry().size();
    form.move(twipsToPixelsX(-60, &form), twipsToPixelsY(-60, &form));
    form.resize(twipsToPixelsX(9720, &form) - frame.width(),
                twipsToPixelsY(7320, &form) - frame.height());
}

} // namespace tunedeck::kit
