#include "kit/uiform.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

namespace tunedeck::kit {

QString arrayName(const QString& name, int index) {
    return name + QLatin1Char('(') + QString::number(index) + QLatin1Char(')');
}

void restoreArrayNames(QObject& form) {
    // uic keeps letters, digits and '_' and turns every other character into '_':
    // "name(12)" -> "name_12_".
    static const QRegularExpression generated(QStringLiteral("^(.*[A-Za-z0-9])_([0-9]+)_$"));
    for (QObject* o : form.findChildren<QObject*>()) {
        const QString name = o->objectName();
        // Only a name that ends in a digit and '_' can be one; most are not.
        if (name.size() < 4 || !name.endsWith(QLatin1Char('_')) || !name.at(name.size() - 2).isDigit()) continue;
        const auto m = generated.match(name);
        if (m.hasMatch()) o->setObjectName(arrayName(m.captured(1), m.captured(2).toInt()));
    }
}

QString shownText(const QWidget& control) {
    if (auto* e = qobject_cast<const QLineEdit*>(&control)) return e->text();
    if (auto* l = qobject_cast<const QLabel*>(&control)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(&control)) return b->text();
    if (auto* c = qobject_cast<const QComboBox*>(&control)) return c->currentText();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(&control)) return t->toPlainText();
    return {};
}

namespace {

// A line's width in a font, remembered: the screens measure the same captions in the same
// few fonts at every opening, and laying a text out to measure it is the costly part. The
// font is known by its key and the face its family stands for (a substitution changes it).
int lineWidth(const QFont& font, const QFontMetrics& fm, const QString& line) {
    static QHash<QString, int> widths;
    QString key = font.key();
    key += QChar(0x1F);
    key += QFont::substitute(font.family());
    key += QChar(0x1F);
    key += line;
    if (auto it = widths.constFind(key); it != widths.constEnd()) return *it;
    if (widths.size() >= 4096) widths.clear();
    const int width = fm.horizontalAdvance(line);
    widths.insert(key, width);
    return width;
}

} // namespace

QSize sizeForText(const QWidget& control, const QString& text) {
    const QFont font = control.font();
    const QFontMetrics fm(font);
    // Widest line of a multi-line caption, and the height of all its lines.
    const QStringList lines = text.split(QLatin1Char('\n'));
    int textWidth = 0;
    for (const QString& line : lines) textWidth = std::max(textWidth, lineWidth(font, fm, line));
    const int textHeight = static_cast<int>(lines.size()) * fm.lineSpacing();
    QStyle* style = control.style();
    if (auto* e = qobject_cast<const QLineEdit*>(&control)) {
        // The line edit's own inner margin (2 pixels a side) and cursor, its text and
        // contents margins, then the frame the style draws around it.
        const QMargins tm = e->textMargins();
        const QMargins cm = e->contentsMargins();
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        const int inner = textWidth + 2 * 2 + 1 + tm.left() + tm.right() + cm.left() + cm.right();
        return style->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(inner, fm.height()), e);
    }
    if (auto* l = qobject_cast<const QLabel*>(&control)) {
        const QMargins cm = l->contentsMargins();
        const int extra = 2 * l->margin() + 2 * l->frameWidth();
        return {textWidth + extra + cm.left() + cm.right() + (l->indent() > 0 ? l->indent() : 0),
                textHeight + extra + cm.top() + cm.bottom()};
    }
    if (auto* c = qobject_cast<const QComboBox*>(&control)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        return style->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(textWidth, fm.height()), c);
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(&control); b && !qobject_cast<const QPushButton*>(b)) {
        // Option buttons and check boxes: the indicator, its spacing, then the text.
        return {textWidth + style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
                    style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b) + 4,
                textHeight};
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(&control)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        int w = textWidth;
        int h = textHeight;
        if (!b->icon().isNull()) {
            w += b->iconSize().width() + 4;
            h = std::max(h, b->iconSize().height());
        }
        return style->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, h), b);
    }
    return {textWidth, textHeight};
}

int widthForText(const QWidget& control, const QString& text) { return sizeForText(control, text).width(); }

void fitTexts(QWidget& control, const QStringList& texts) {
    int width = control.minimumWidth();
    for (const QString& t : texts) width = std::max(width, widthForText(control, t));
    control.setMinimumWidth(width);
}

void startReadOutsEmpty(std::initializer_list<QLabel*> labels) {
    for (QLabel* label : labels) {
        fitTexts(*label, {label->text()});
        label->setText(QString());
    }
}

bool textFits(const QWidget& control) {
    const QString text = shownText(control);
    if (text.isEmpty()) return true;
    if (auto* t = qobject_cast<const QPlainTextEdit*>(&control))
        return t->verticalScrollBar()->maximum() == 0 && t->horizontalScrollBar()->maximum() == 0;
    if (auto* l = qobject_cast<const QLabel*>(&control); l && l->wordWrap())
        return l->heightForWidth(l->width()) <= l->height();  // wrapped lines all shown
    const QSize need = sizeForText(control, text);
    // A one-line box is as high as its style makes it; a caption of several lines must
    // have room for all of them.
    const bool severalLines = text.contains(QLatin1Char('\n'));
    return need.width() <= control.width() && (!severalLines || need.height() <= control.height());
}

} // namespace tunedeck::kit
