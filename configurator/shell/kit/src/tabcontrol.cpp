/*
 * Shows one page at a time from a stack, under tab buttons that wrap over several grid rows.
 * Clicks and preset pages go through selectPage, where the TabPageActivate handler may redirect or
 * refuse the change before TabPageShown follows; setActivePage switches without either event.
 * active_ decides the current page and showCurrent copies it to the buttons and the stack, so a
 * change of active_ has to be followed by showCurrent.
 */
#include "kit/tabcontrol.h"

#include <QGridLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tunedeck::kit {

TabControl::TabControl(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    tabGrid_ = new QGridLayout();
    tabGrid_->setContentsMargins(0, 0, 0, 0);
    tabGrid_->setSpacing(0);
    outer->addLayout(tabGrid_);
    stack_ = new QStackedWidget(this);
    stack_->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(stack_, 1);
}

// The click handler keeps the page's index, so pages must hold their place in pages_. The first
// page added becomes current without page events.
int TabControl::addPage(const QString& caption) {
    const int index = pageCount();
    Page p;
    p.caption = caption;
    p.widget = new QWidget(stack_);
    stack_->addWidget(p.widget);
    p.tab = new QToolButton(this);
    p.tab->setText(caption);
    p.tab->setCheckable(true);
    p.tab->setAutoRaise(false);
    p.tab->setToolButtonStyle(Qt::ToolButtonTextOnly);
    p.tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    p.tab->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::NoFocus);
    connect(p.tab, &QToolButton::clicked, this, [this, index] {
        // The tab's own checked state follows the current page, not the click.
        if (!selectPage(index)) showCurrent();
    });
    pages_.push_back(p);
    if (active_ < 0) active_ = index;
    relayoutTabs();
    showCurrent();
    return index;
}

QWidget* TabControl::page(int index) const { return valid(index) ? pages_[index].widget : nullptr; }

QString TabControl::pageCaption(int index) const { return valid(index) ? pages_[index].caption : QString(); }

void TabControl::setPageCaption(int index, const QString& caption) {
    if (!valid(index)) return;
    pages_[index].caption = caption;
    pages_[index].tab->setText(caption);
}

bool TabControl::pageHidden(int index) const { return valid(index) && pages_[index].hidden; }

// Hidden pages take no grid cell, so the tabs are laid out again before the current page is
// settled.
void TabControl::setPageHidden(int index, bool hidden) {
    if (!valid(index) || pages_[index].hidden == hidden) return;
    pages_[index].hidden = hidden;
    relayoutTabs();
    if (hidden && index == active_) moveOffHiddenPage();
    else if (!hidden && (active_ < 0 || pages_[active_].hidden)) {
        // The only visible page again: it becomes current as the tab control shows it.
        moveOffHiddenPage();
    }
    showCurrent();
}

void TabControl::setTabsPerRow(int count) {
    // At least 1, because tabRow and relayoutTabs divide by this.
    tabsPerRow_ = std::max(1, count);
    relayoutTabs();
}

void TabControl::setTabStop(bool on) {
    tabStop_ = on;
    for (auto& p : pages_) p.tab->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

bool TabControl::setActivePage(int index) {
    if (!valid(index) || pages_[index].hidden) return false;
    active_ = index;
    showCurrent();
    return true;
}

bool TabControl::presetPage(int index) {
    if (!valid(index) || pages_[index].hidden) return false;
    // Several presets before the control is shown keep the page that was current before the first
    // one.
    if (!presetPending_) beforePreset_ = active_;
    active_ = index;
    presetPending_ = true;
    showCurrent();
    if (isVisible()) {
        presetPending_ = false;
        const int preset = active_;
        // Already visible, so no show event will finish the preset. With page 0 current and 2
        // preset, active_ goes back to 0 and selectPage(2) runs the events; a refusal leaves page
        // 0.
        active_ = beforePreset_;
        selectPage(preset);
    }
    return true;
}

void TabControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!presetPending_) return;
    presetPending_ = false;
    // The preset page is activated as a user's pick of it from the page the control had.
    const int preset = active_;
    active_ = beforePreset_;
    if (!selectPage(preset) && !valid(active_)) {
        // Refused, and there was no earlier page to return to: the preset page stays.
        active_ = preset;
        showCurrent();
    }
}

bool TabControl::selectPage(int index) {
    if (!valid(index) || pages_[index].hidden) return false;
    int requested = index;
    int unused = 0;
    if (TabPageActivate) {
        // Called through a copy, so the handler may replace TabPageActivate while it runs. active_
        // still holds the old page here.
        auto handler = TabPageActivate;
        handler(requested, unused);
    }
    // -1 (or any page that cannot be shown) keeps the control on its page.
    if (!valid(requested) || pages_[requested].hidden) {
        showCurrent();
        return false;
    }
    active_ = requested;
    showCurrent();
    if (TabPageShown) {
        auto handler = TabPageShown;
        handler(requested);
    }
    return true;
}

QAbstractButton* TabControl::tabButton(int index) const { return valid(index) ? pages_[index].tab : nullptr; }

int TabControl::tabRow(int index) const {
    if (!valid(index) || pages_[index].hidden) return -1;
    int position = 0;
    // Counts only visible tabs, as relayoutTabs does. With three per row and page 1 hidden, page 4
    // has position 3 and so row 1.
    for (int i = 0; i < index; ++i)
        if (!pages_[i].hidden) ++position;
    return position / tabsPerRow_;
}

void TabControl::relayoutTabs() {
    // All buttons leave the grid first, since hiding or showing one page shifts each visible tab
    // after it.
    for (auto& p : pages_) tabGrid_->removeWidget(p.tab);
    int position = 0;
    for (auto& p : pages_) {
        p.tab->setVisible(!p.hidden);
        if (p.hidden) continue;
        tabGrid_->addWidget(p.tab, position / tabsPerRow_, position % tabsPerRow_);
        ++position;
    }
}

void TabControl::showCurrent() {
    // setChecked raises no clicked signal, so this does not lead back into selectPage.
    for (int i = 0; i < pageCount(); ++i) pages_[i].tab->setChecked(i == active_);
    if (valid(active_)) stack_->setCurrentWidget(pages_[active_].widget);
}

// Looks to the right of the current page first, then to the left. With page 2 of 0 to 3 hidden, 3
// is tried before 1 and 0. If no page is visible, active_ stays on the hidden one until
// setPageHidden shows a page again.
void TabControl::moveOffHiddenPage() {
    int target = -1;
    const int from = std::max(active_, 0);
    for (int i = from + 1; i < pageCount() && target < 0; ++i)
        if (!pages_[i].hidden) target = i;
    for (int i = std::min(from, pageCount() - 1); i >= 0 && target < 0; --i)
        if (!pages_[i].hidden) target = i;
    if (target < 0 || target == active_) return;
    // The move off a page that went hidden is the control's own: it raises no page events.
    active_ = target;
    showCurrent();
}

} // namespace tunedeck::kit
