/*
 * A tool button whose latched look is set from code: a click, or a setValue that changes the
 * state, runs the Click handler, while setLatched runs nothing.
 */
#include "kit/picturebutton.h"

#include <QSignalBlocker>

namespace tunedeck::kit {

PictureButton::PictureButton(QWidget* parent) : QToolButton(parent) {
    // Checkable only so the style draws the latched state; a click never changes it.
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    connect(this, &QToolButton::clicked, this, [this](bool) {
        if (Click) {
            auto h = Click;
            h();
        }
    });
}

PictureButton::PictureButton(const QIcon& picture, const QString& caption, QWidget* parent)
    : PictureButton(parent) {
    setIcon(picture);
    // Taken as given: a '|' here stays a '|', unlike in setCaption.
    setText(caption);
}

void PictureButton::setLatched(bool down) {
    QSignalBlocker quiet(this);
    setChecked(down);
}

void PictureButton::setValue(bool down) {
    if (down == latched()) return;
    setLatched(down);
    if (Click) {
        // A copy, so the handler can replace or clear Click while it runs.
        auto h = Click;
        h();
    }
}

void PictureButton::setCaption(const QString& caption) {
    setText(QString(caption).replace(QLatin1Char('|'), QLatin1Char('\n')));
}

// A line break given to the constructor reads back as '|' too.
QString PictureButton::caption() const { return QString(text()).replace(QLatin1Char('\n'), QLatin1Char('|')); }

} // namespace tunedeck::kit
