#include "kit/controls.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTimerEvent>
#include <QtMath>

#include <cmath>
#include <QSignalBlocker>

#include <algorithm>

namespace tunedeck::kit {

namespace {

// Runs a handler if there is one. Handlers are copied first: a handler may replace itself.
void run(const std::function<void()>& handler) {
    if (handler) {
        auto h = handler;
        h();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Label

Label::Label(QWidget* parent) : QLabel(parent) {}

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) {}

Label::Shown Label::shown() const {
    return {text(), alignment(), textFormat(), margin(), indent(), wordWrap(), buddy() != nullptr};
}

int Label::heightForWidth(int width) const {
    Shown now = shown();
    if (!(now == answered_)) {
        answered_ = std::move(now);
        answerCount_ = 0;
        nextAnswer_ = 0;
    }
    for (int i = 0; i < answerCount_; ++i)
        if (answers_[i].width == width) return answers_[i].height;
    const int height = QLabel::heightForWidth(width);
    answers_[nextAnswer_] = {width, height};
    nextAnswer_ = (nextAnswer_ + 1) % kAnswers;
    answerCount_ = std::min(answerCount_ + 1, kAnswers);
    return height;
}

bool Label::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::Polish:
    case QEvent::LayoutDirectionChange:
        answerCount_ = 0;
        nextAnswer_ = 0;
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

// ---------------------------------------------------------------------------------------
// ComboBox

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    // `activated` comes only from the user's choice (mouse or keyboard), never from code.
    connect(this, &QComboBox::activated, this, [this](int) { run(Click); });
}

int ComboBox::addEntry(const QString& text, int32_t itemData) {
    QSignalBlocker block(this);
    QComboBox::addItem(text, QVariant::fromValue<int>(itemData));
    // The original's list starts without a selection; adding never selects.
    if (count() == 1) setCurrentIndex(-1);
    return count() - 1;
}

int32_t ComboBox::itemData32(int index) const {
    return static_cast<int32_t>(QComboBox::itemData(index).toInt());
}

void ComboBox::setItemData32(int index, int32_t value) {
    QComboBox::setItemData(index, QVariant::fromValue<int>(value));
}

void ComboBox::clearList() {
    QSignalBlocker block(this);
    QComboBox::clear();
}

bool ComboBox::setListIndex(int index) {
    if (index < -1 || index >= count()) return false;
    if (index == currentIndex()) return true;
    {
        QSignalBlocker block(this);
        setCurrentIndex(index);
    }
    run(Click);
    return true;
}

bool ComboBox::selectByData(int32_t value) {
    for (int i = 0; i < count(); ++i)
        if (itemData32(i) == value) return setListIndex(i);
    return false;
}

bool ComboBox::selectByText(const QString& text) {
    int i = findText(text, Qt::MatchExactly);
    return i >= 0 && setListIndex(i);
}

void ComboBox::setSizeAdjustPolicy(SizeAdjustPolicy policy) {
    if (policy != AdjustToContents) {
        adjustToContents_ = false;
        QComboBox::setSizeAdjustPolicy(policy);
        return;
    }
    if (adjustToContents_) return;
    adjustToContents_ = true;
    // The hint of the entries, renewed as QComboBox renews it: on every added, removed or
    // changed entry (clearing the list resets the model).
    QAbstractItemModel* m = model();
    connect(m, &QAbstractItemModel::rowsInserted, this, [this] { entriesChanged(); });
    connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { entriesChanged(); });
    connect(m, &QAbstractItemModel::dataChanged, this, [this] { entriesChanged(); });
    connect(m, &QAbstractItemModel::modelReset, this, [this] { entriesChanged(); });
    entriesChanged();
}

QComboBox::SizeAdjustPolicy ComboBox::sizeAdjustPolicy() const {
    return adjustToContents_ ? AdjustToContents : QComboBox::sizeAdjustPolicy();
}

void ComboBox::entriesChanged() {
    contentsHint_ = QSize();
    // QComboBox fits the box to its new hint a moment later (20 ms), once a burst of
    // changes is over.
    fitTimer_.start(20, this);
    updateGeometry();
}

void ComboBox::timerEvent(QTimerEvent* event) {
    if (event->timerId() != fitTimer_.timerId()) {
        QComboBox::timerEvent(event);
        return;
    }
    fitTimer_.stop();
    if (!adjustToContents_) return;
    updateGeometry();
    adjustSize();
    update();
}

QSize ComboBox::contentsSize() const {
    // QComboBox's hint for its contents: the widest entry (with its icon), at least the
    // minimum contents length and the placeholder, one line of text high, and the style's
    // frame and arrow around that.
    const QFontMetrics& fm = fontMetrics();
    const QSize icon = iconSize();
    bool hasIcon = false;
    QSize sh;
    if (count() == 0) {
        sh.rwidth() = 7 * fm.horizontalAdvance(QLatin1Char('x'));
    } else {
        for (int i = 0; i < count(); ++i) {
            int w = fm.boundingRect(itemText(i)).width();
            if (!itemIcon(i).isNull()) {
                hasIcon = true;
                w += icon.width() + 4;
            }
            sh.setWidth(std::max(sh.width(), w));
        }
    }
    if (minimumContentsLength() > 0)
        sh.setWidth(std::max(sh.width(), minimumContentsLength() * fm.horizontalAdvance(QLatin1Char('X')) +
                                             (hasIcon ? icon.width() + 4 : 0)));
    if (!placeholderText().isEmpty()) sh.setWidth(std::max(sh.width(), fm.boundingRect(placeholderText()).width()));
    sh.setHeight(std::max(qCeil(QFontMetricsF(fm).height()), 14) + 2);
    if (hasIcon) sh.setHeight(std::max(sh.height(), icon.height() + 2));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, sh, this);
}

QSize ComboBox::floorSize() const {
    // A list with an empty or very short entry would otherwise shrink to its frame and arrow,
    // too narrow to read an entry or to aim at.
    QSize sh(kFloorCharacters * fontMetrics().horizontalAdvance(QLatin1Char('x')),
             std::max(qCeil(QFontMetricsF(fontMetrics()).height()), 14) + 2);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, sh, this);
}

QSize ComboBox::sizeHint() const {
    measured_ = true;
    if (!adjustToContents_) return QComboBox::sizeHint().expandedTo(floorSize());
    if (!contentsHint_.isValid()) contentsHint_ = contentsSize().expandedTo(floorSize());
    return contentsHint_;
}

QSize ComboBox::minimumSizeHint() const {
    measured_ = true;
    return QComboBox::minimumSizeHint().expandedTo(floorSize());
}

bool ComboBox::popupBuilt() const { return findChild<QAbstractItemView*>() != nullptr; }

void ComboBox::popupCatchUp() {
    popupFontBehind_ = false;
    // What QComboBox does with its popup at a font change.
    QAbstractItemView* list = view();
    if (QWidget* frame = list->parentWidget()) frame->setFont(font());
    list->doItemsLayout();
}

void ComboBox::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::FontChange || type == QEvent::StyleChange) contentsHint_ = QSize();
    if ((type == QEvent::FontChange || type == QEvent::StyleChange) && !measured_ && !popupBuilt()) {
        // QComboBox would build the popup to hand it the font or the style's delegate, and
        // forget hints it has not made yet. A popup built later takes the style as it is
        // then; the font is handed to it (popupCatchUp).
        if (type == QEvent::FontChange) popupFontBehind_ = true;
        // Building the popup under a style sheet polishes the box at once, and a polished
        // box with a style sheet takes its font from the sheet, not from a parent whose font
        // changes later: the same here.
        if (type == QEvent::StyleChange) style()->polish(this);
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
    if (popupFontBehind_ && popupBuilt()) popupCatchUp();
}

void ComboBox::childEvent(QChildEvent* event) {
    QComboBox::childEvent(event);
    // The popup built by something other than showPopup (view() asked from code) gets the
    // font once it stands.
    if (event->added() && popupFontBehind_)
        QTimer::singleShot(0, this, [this] {
            if (popupFontBehind_ && popupBuilt()) popupCatchUp();
        });
}

void ComboBox::showPopup() {
    if (popupFontBehind_) popupCatchUp();
    QComboBox::showPopup();
}

// ---------------------------------------------------------------------------------------
// ListBox

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::currentRowChanged, this, [this](int) {
        if (!programChange_) run(Click);
    });
}

int ListBox::addEntry(const QString& text, int32_t itemData) {
    bool saved = programChange_;
    programChange_ = true;
    auto* item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, QVariant::fromValue<int>(itemData));
    addItem(item);
    programChange_ = saved;
    return count() - 1;
}

int32_t ListBox::itemData32(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? static_cast<int32_t>(it->data(Qt::UserRole).toInt()) : 0;
}

void ListBox::setItemData32(int index, int32_t value) {
    if (QListWidgetItem* it = item(index)) it->setData(Qt::UserRole, QVariant::fromValue<int>(value));
}

QString ListBox::list(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

void ListBox::clearList() {
    bool saved = programChange_;
    programChange_ = true;
    clear();
    programChange_ = saved;
}

bool ListBox::setListIndex(int index) {
    if (index < -1 || index >= count()) return false;
    if (index == currentRow()) return true;
    {
        bool saved = programChange_;
        programChange_ = true;
        setCurrentRow(index);
        programChange_ = saved;
    }
    run(Click);
    return true;
}

bool ListBox::selectByData(int32_t value) {
    for (int i = 0; i < count(); ++i)
        if (itemData32(i) == value) return setListIndex(i);
    return false;
}

// ---------------------------------------------------------------------------------------
// OptionButton

OptionButton::OptionButton(const QString& caption, QWidget* parent) : QRadioButton(caption, parent) {
    // A user's selection (click or arrow key) toggles this button on; code changes are made
    // with the signals blocked, and the options cleared beside a selection report false.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) run(Click);
    });
}

void OptionButton::setValue(bool selected) {
    if (selected) {
        if (isChecked()) return;
        {
            QSignalBlocker block(this);
            setChecked(true);
        }
        run(Click);
        return;
    }
    if (!isChecked()) return;
    // Qt keeps one option of a group selected; the original allows none.
    QSignalBlocker block(this);
    bool exclusive = autoExclusive();
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(exclusive);
}

int selectedIndex(const ControlArray<OptionButton>& options) {
    for (const auto& [index, option] : options)
        if (option && option->value()) return index;
    return -1;
}

void selectNone(ControlArray<OptionButton>& options) {
    for (const auto& [index, option] : options)
        if (option) option->setValue(false);
}

// ---------------------------------------------------------------------------------------
// CheckBox

CheckBox::CheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    connect(this, &QAbstractButton::clicked, this, [this](bool) { run(Click); });
}

int CheckBox::value() const {
    switch (checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

bool CheckBox::setValue(int v) {
    if (v < 0 || v > 2) return false;
    if (v == value()) return true;
    {
        QSignalBlocker block(this);
        if (v == 2) setTristate(true);
        setCheckState(v == 0 ? Qt::Unchecked : v == 1 ? Qt::Checked : Qt::PartiallyChecked);
    }
    run(Click);
    return true;
}

void CheckBox::nextCheckState() {
    setCheckState(value() == 1 ? Qt::Unchecked : Qt::Checked);
}

// ---------------------------------------------------------------------------------------
// ScrollBar

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    // Change comes when the thumb is released, not on every step of a drag.
    setTracking(false);
    applyRange();
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
        if (!programChange_) run(Change);
    });
}

void ScrollBar::applyRange() {
    int before = value();
    {
        bool saved = programChange_;
        programChange_ = true;
        setRange(std::min(min_, max_), std::max(min_, max_));
        setInvertedAppearance(min_ > max_);
        setInvertedControls(min_ > max_);
        programChange_ = saved;
    }
    if (value() != before) run(Change);
}

void ScrollBar::setVbMin(int value) {
    min_ = value;
    applyRange();
}

void ScrollBar::setVbMax(int value) {
    max_ = value;
    applyRange();
}

void ScrollBar::setVbRange(int min, int max) {
    min_ = min;
    max_ = max;
    applyRange();
}

bool ScrollBar::inRange(long v) const {
    return v >= std::min(min_, max_) && v <= std::max(min_, max_);
}

bool ScrollBar::setVbValue(long v) {
    if (!inRange(v)) return false;
    if (v == value()) return true;
    {
        bool saved = programChange_;
        programChange_ = true;
        setValue(static_cast<int>(v));
        programChange_ = saved;
    }
    run(Change);
    return true;
}

} // namespace tunedeck::kit
