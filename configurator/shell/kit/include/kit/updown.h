// The up-down control (spinner) bound to a text box, its buddy. A click on its up or down
// arrow takes the buddy's number as it stands (the control's own value when the buddy shows
// none), adds or takes away the increment, keeps the result within Min..Max (or wraps past
// an end when Wrap is on), writes it into the buddy, then runs Change and UpClick or
// DownClick. Setting the value from code writes the buddy and runs Change once when the
// value changes; no Qt signal runs a handler.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

class QLineEdit;
class QToolButton;

namespace tunedeck::kit {

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    std::function<void()> Change;
    std::function<void()> UpClick;
    std::function<void()> DownClick;
    // The mouse button let go over an arrow, after that click's Change and Up/DownClick.
    std::function<void()> MouseUp;

    // The text box the control writes (null: none).
    void setBuddy(QLineEdit* buddy) { buddy_ = buddy; }
    QLineEdit* buddy() const { return buddy_; }

    int32_t minimum() const { return min_; }
    int32_t maximum() const { return max_; }
    // Min may be above Max: the arrows then count the other way, as the original's did.
    void setRange(int32_t min, int32_t max);
    int32_t increment() const { return increment_; }
    void setIncrement(int32_t step) { increment_ = step > 0 ? step : 1; }
    bool wrap() const { return wrap_; }
    void setWrap(bool on) { wrap_ = on; }

    int32_t value() const { return value_; }
    // From code: clamped to the range; writes the buddy; Change when it changed.
    void setValue(int32_t value);

    // What a click on an arrow does (tests and keyboard use these too).
    void up();
    void down();

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

private:
    void step(int direction);
    int32_t clamp(int32_t v) const;
    void writeBuddy();
    void mouseUp();

    QLineEdit* buddy_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int32_t min_ = 0;
    int32_t max_ = 10;
    int32_t increment_ = 1;
    int32_t value_ = 0;
    bool wrap_ = false;
};

} // namespace tunedeck::kit
