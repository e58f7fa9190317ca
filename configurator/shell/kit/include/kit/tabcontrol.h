// The tab control of the screens: pages addressed by index, each with a caption and a hidden
// flag, a current page, a count of tabs per row and its own tab stop, and two events:
// TabPageActivate before a page becomes current (the handler may refuse it by writing -1
// into the page it is given, or name another page) and TabPageShown after it is displayed.
//
// A user's pick of a tab (or selectPage) raises both events. Setting the current page from
// code (setActivePage) raises none. A page preset by an opener (presetPage, before the screen
// shows) gets the same activation as a user's pick, once, when the control is first shown.
// Hiding the current page moves the control to the next visible page (else the nearest one
// before it) and raises no page events.
#pragma once

#include <QShowEvent>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QStackedWidget;
class QToolButton;

namespace tunedeck::kit {

class TabControl : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    // Events. `page` is the page about to become current, by reference; the second argument
    // is not used (kept for the handlers' shape).
    std::function<void(int& page, int& unused)> TabPageActivate;
    std::function<void(int page)> TabPageShown;

    // Appends a page and returns its index; the controls of the page go into page(index).
    int addPage(const QString& caption);
    QWidget* page(int index) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }

    QString pageCaption(int index) const;
    void setPageCaption(int index, const QString& caption);
    bool pageHidden(int index) const;
    void setPageHidden(int index, bool hidden);

    int tabsPerRow() const { return tabsPerRow_; }
    void setTabsPerRow(int count); // at least 1
    bool tabStop() const { return tabStop_; }
    void setTabStop(bool on);

    // The current page, -1 while there is none.
    int activePage() const { return active_; }
    // From code: no events. A hidden or unknown page is refused (false).
    bool setActivePage(int index);
    // An opener's page preset: current now without events; when the control is first shown,
    // TabPageActivate and TabPageShown run for it as for a user's pick (a refusal leaves the
    // control on the page it had before the preset). False for a hidden or unknown page.
    bool presetPage(int index);
    bool presetPending() const { return presetPending_; }
    // As a user's pick: TabPageActivate (which may refuse or redirect), then the switch, then
    // TabPageShown. False when the pick was refused or the page is hidden or unknown.
    bool selectPage(int index);

    // The tab of a page and the row it sits in (-1 for a hidden page), for layout and tests.
    QAbstractButton* tabButton(int index) const;
    int tabRow(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Page {
        QString caption;
        bool hidden = false;
        QWidget* widget = nullptr;
        QToolButton* tab = nullptr;
    };
    void relayoutTabs();
    void showCurrent();
    void moveOffHiddenPage();
    bool valid(int index) const { return index >= 0 && index < pageCount(); }

    std::vector<Page> pages_;
    int active_ = -1;
    int beforePreset_ = -1;
    bool presetPending_ = false;
    int tabsPerRow_ = 1;
    bool tabStop_ = true;
    QGridLayout* tabGrid_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};

} // namespace tunedeck::kit
