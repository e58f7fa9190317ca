// The original's control model, made explicit. Setting a list's selection, an option, a
// check box or a scroll bar from code runs that control's Click (Change) handler as a user's
// action does: the setter calls the handler itself, after the value has changed, and never
// through a Qt signal. A setter that changes nothing runs nothing. A user's action runs the
// same handler. Screens that must not react hold their own change guard (kit/guards.h)
// around such changes, and their handlers return at once while it is set.
//
// Handlers are std::function members named as the original's events (Click, Change); a
// control that belongs to a control array gets its handler from the array, with its index.
#pragma once

#include <QBasicTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunedeck::kit {

// A drop-down list (ComboBox) whose entries carry a 32-bit value (ItemData).
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    std::function<void()> Click;

    // AddItem with its ItemData; returns the new entry's index.
    int addEntry(const QString& text, int32_t itemData = 0);
    int32_t itemData32(int index) const;
    void setItemData32(int index, int32_t value);
    int listCount() const { return count(); }
    QString list(int index) const { return itemText(index); }
    // Removes every entry; the selection becomes -1 and no handler runs.
    void clearList();

    int listIndex() const { return currentIndex(); }
    // ListIndex = index from code: -1 clears the selection. When the selection changes, Click
    // runs once. An index outside -1 .. listCount()-1 changes nothing and returns false.
    bool setListIndex(int index);
    // Selects the first entry whose ItemData is `value` (as setListIndex); false, with the
    // selection unchanged, when no entry carries it.
    bool selectByData(int32_t value);
    // Selects the first entry whose text is `text`; false when there is none.
    bool selectByText(const QString& text);

    // QComboBox builds its drop-down (a list view in a popup frame) the moment the size
    // policy becomes AdjustToContents or the font or style changes, long before anybody opens
    // it: on a screen with a dozen lists that is a good part of its opening. Here the popup
    // is built when it is first needed, with the font it would have had:
    //  - AdjustToContents is kept by this class, which answers the size hint itself (the
    //    same as QComboBox's: the widest entry, renewed whenever entries change) and, like
    //    QComboBox, fits the box to it a moment after a change;
    //  - a font or style change before the box was first measured or opened reaches the
    //    popup when it is built.
    void setSizeAdjustPolicy(SizeAdjustPolicy policy);
    SizeAdjustPolicy sizeAdjustPolicy() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

    // Neither hint falls below this many characters ('x') beside the arrow, whatever the
    // entries: an empty list stays wide enough to see and to aim at.
    static constexpr int kFloorCharacters = 6;

protected:
    void changeEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool popupBuilt() const;
    void entriesChanged();
    void popupCatchUp();
    QSize contentsSize() const;
    QSize floorSize() const;

    bool adjustToContents_ = false;
    bool popupFontBehind_ = false;
    mutable bool measured_ = false;
    mutable QSize contentsHint_;
    QBasicTimer fitTimer_;
};

// A label. A label that wraps its text is asked its height for a width many times while a
// window is laid out (every layout pass, for every width a box or grid tries), and each
// answer lays the whole text out again; this one keeps its last answers while its text and
// the way it shows it stay as they were.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    // What the answers depend on besides the width (font, style and contents margins clear
    // them through their change events).
    struct Shown {
        QString text;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        int margin = 0;
        int indent = 0;
        bool wrap = false;
        bool buddy = false;
        bool operator==(const Shown& o) const {
            return text == o.text && alignment == o.alignment && format == o.format && margin == o.margin &&
                   indent == o.indent && wrap == o.wrap && buddy == o.buddy;
        }
    };
    Shown shown() const;

    struct Answer {
        int width = 0;
        int height = 0;
    };
    static constexpr int kAnswers = 4;
    mutable Shown answered_;
    mutable Answer answers_[kAnswers];
    mutable int answerCount_ = 0;
    mutable int nextAnswer_ = 0;
};

// A list box (single selection) whose entries carry a 32-bit value.
class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    std::function<void()> Click;

    int addEntry(const QString& text, int32_t itemData = 0);
    int32_t itemData32(int index) const;
    void setItemData32(int index, int32_t value);
    int listCount() const { return count(); }
    QString list(int index) const;
    void clearList();

    int listIndex() const { return currentRow(); }
    bool setListIndex(int index);
    bool selectByData(int32_t value);

private:
    bool programChange_ = false;
};

// An option button. Selecting it (Value = True) from code runs Click when it was not
// selected; the other options of its container are cleared without running anything.
// Value = False clears it and runs nothing.
class OptionButton : public QRadioButton {
    Q_OBJECT
public:
    explicit OptionButton(const QString& caption = {}, QWidget* parent = nullptr);
    // As a form (.ui) creates it.
    explicit OptionButton(QWidget* parent) : OptionButton(QString(), parent) {}

    std::function<void()> Click;

    bool value() const { return isChecked(); }
    void setValue(bool selected);
};

// A check box with the values 0 unchecked, 1 checked and 2 grayed. Setting a different value
// from code runs Click once; a user's click toggles between 0 and 1 and runs Click.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(const QString& caption = {}, QWidget* parent = nullptr);
    explicit CheckBox(QWidget* parent) : CheckBox(QString(), parent) {}

    std::function<void()> Click;

    int value() const;
    // Values other than 0, 1 and 2 change nothing and return false.
    bool setValue(int value);

protected:
    void nextCheckState() override;
};

// A scroll bar with the original's Min, Max (Min may be the larger: the bar then runs the
// other way), SmallChange, LargeChange and Value, and its Change handler. A value given from
// code that lies outside the bar's range is refused and the bar keeps its value (the
// original raised an error there, which the screens skip). A user's move runs Change once,
// when the thumb is released or a step is taken.
class ScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ScrollBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    explicit ScrollBar(QWidget* parent) : ScrollBar(Qt::Horizontal, parent) {}

    std::function<void()> Change;

    int vbMin() const { return min_; }
    int vbMax() const { return max_; }
    // Setting a range that no longer holds the value moves the value to the nearer end and
    // runs Change.
    void setVbMin(int value);
    void setVbMax(int value);
    void setVbRange(int min, int max);
    void setSmallChange(int step) { setSingleStep(step); }
    void setLargeChange(int step) { setPageStep(step); }

    int vbValue() const { return value(); }
    bool inRange(long value) const;
    // Value = v from code. Out of range: false, nothing changes. A different value: set,
    // Change runs once. The same value: true, nothing runs.
    bool setVbValue(long value);

private:
    void applyRange();
    bool programChange_ = false;
    int min_ = 0;
    int max_ = 32767;
};

// A control array: controls addressed by index (optEnable(0), optEnable(1)), with gaps
// allowed. Members that have a Click (or, for scroll bars, a Change) handler get one that
// calls the array's handler with their index. An index with no member throws
// std::out_of_range (the original's "control array element does not exist").
template <class T>
class ControlArray {
public:
    ControlArray() = default;
    ControlArray(const ControlArray&) = delete;
    ControlArray& operator=(const ControlArray&) = delete;

    std::function<void(int)> Click;  // Index
    std::function<void(int)> Change; // Index, for arrays of scroll bars

    // Adds (or replaces) the member at `index` and returns it.
    T* add(int index, T* control) {
        members_[index] = control;
        if constexpr (requires { control->Click; }) {
            control->Click = [this, index] {
                if (Click) Click(index);
            };
        }
        if constexpr (requires { control->Change; }) {
            control->Change = [this, index] {
                if (Change) Change(index);
            };
        }
        return control;
    }
    T& operator()(int index) const {
        auto it = members_.find(index);
        if (it == members_.end() || !it->second)
            throw std::out_of_range("control array element " + std::to_string(index) +
                                    " does not exist");
        return *it->second;
    }
    T* at(int index) const {
        auto it = members_.find(index);
        return it == members_.end() ? nullptr : it->second;
    }
    bool contains(int index) const { return members_.count(index) != 0; }
    int count() const { return static_cast<int>(members_.size()); }
    int lbound() const { return members_.empty() ? 0 : members_.begin()->first; }
    int ubound() const { return members_.empty() ? -1 : members_.rbegin()->first; }
    std::vector<int> indexes() const {
        std::vector<int> v;
        for (const auto& [i, c] : members_) v.push_back(i);
        return v;
    }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }

private:
    std::map<int, T*> members_;
};

// The index of the selected member of an option array, -1 when none is selected.
int selectedIndex(const ControlArray<OptionButton>& options);
// Leaves no member of an option array selected (no Click runs).
void selectNone(ControlArray<OptionButton>& options);

} // namespace tunedeck::kit
