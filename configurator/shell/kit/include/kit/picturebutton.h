// A picture button that can stay latched down (the original's graphical check button): it
// shows a picture or a caption, and while latched it is drawn pressed in. A user's click runs
// Click; whether the button latches is the screen's choice (setLatched), as a key that
// stays down while its function runs. Setting the latch from code runs nothing.
#pragma once

#include <QIcon>
#include <QToolButton>

#include <functional>

namespace tunedeck::kit {

class PictureButton : public QToolButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget* parent = nullptr);
    PictureButton(const QIcon& picture, const QString& caption, QWidget* parent = nullptr);

    std::function<void()> Click;

    void setPicture(const QIcon& picture) { setIcon(picture); }
    bool latched() const { return isChecked(); }
    void setLatched(bool down);
    // Value, the latched state as the original's group buttons had it: setting it from code
    // runs Click when it changes (the screens guard their handlers against their own
    // changes); setLatched runs nothing.
    bool value() const { return latched(); }
    void setValue(bool down);
    // A caption in which "|" breaks the line.
    void setCaption(const QString& caption);
    QString caption() const;

protected:
    void nextCheckState() override {}
};

} // namespace tunedeck::kit
