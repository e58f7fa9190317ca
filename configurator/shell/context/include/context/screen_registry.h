// The screens one screen can open by id: every subsystem folder plugs its screens in with
// its registerScreens(ScreenRegistry&, ScreenContext&), the shell opens them through the
// context's openScreen service, and each opener stays as it is.
//
// An opening names the screen and its page preset (kNoPagePreset: the screen opens on the
// page it chooses itself). A plugged screen loads, gets the page preset (activated at its
// first show as a page the user picked), shows itself modal and returns when it has closed.
// A screen is open once: opening one that is open already (from its loading to its unload)
// brings that one to the front and returns, without a second copy and without telling the
// observer. An opener's own steps around its screen (the page it reads from the drive, the
// rebuild after the close) go through openScreenOnce, which runs them only when the screen
// really opens, so an opener that only raised an open screen does nothing else.
// A screen nobody plugged in yet opens a placeholder: a modal window titled with the
// screen's name, saying it is not built yet and which page was asked for.
//
// The registry keeps no record of the openings; a test watches them through the observer
// seam (testkit's OpeningRecorder). The program runs on one thread; nothing here is locked.
#pragma once

#include "context/screen_ids.h"
#include "kit/screen.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QWidget;

namespace tunedeck::configurator {

class ScreenContext;

// Loads `screen`, presets its page (kNoPagePreset: none), shows it modal and returns when it
// has closed.
void showScreen(kit::Screen& screen, int16_t page);

// An opener's page preset read as the screen opens (it may ask the drive); empty: none.
using PageRule = std::function<int16_t()>;
// What follows a screen's close in its opener (the rebuild of the window under it, a screen
// chained after it). It runs before the opening returns, so it may use the opener's locals.
using AfterClose = std::function<void()>;

// The one rule of every opener, whoever calls it (the main window's menus, toolbar, diagram
// and list, a screen's buttons): when `screen` is open already, it is raised and activated
// and nothing else happens (the page rule is not read, `show` not called, `afterClose` not
// run). Otherwise the page rule is read, `show` opens the screen with it and returns once it
// has closed (false: it found the screen open after all, the page rule's read having let
// another opener run), and `afterClose` follows. True when the screen opened and closed.
bool openScreenOnce(const QString& screen, const PageRule& page, const std::function<bool(int16_t)>& show,
                    const AfterClose& afterClose);

class ScreenRegistry {
public:
    // Shows the screen modal over `owner` with the page preset; returns when it has closed.
    using Factory = std::function<void(QWidget* owner, int16_t page)>;

    // One opening, as an opener asked for it.
    struct Opening {
        QString screen;
        int16_t page = kNoPagePreset;
        bool operator==(const Opening&) const = default;
    };

    // Plugs a screen in (replacing an earlier one); an empty factory unplugs it.
    void plug(const QString& screen, Factory factory);
    void plug(ScreenId screen, Factory factory) { plug(screen.qname(), std::move(factory)); }
    // Plugs screen class S, built as S(context, owner) for each opening.
    template <class S>
    void add(ScreenId screen, ScreenContext& context) {
        plug(screen, [&context](QWidget* owner, int16_t page) {
            S s(context, owner);
            showScreen(s, page);
        });
    }
    bool plugged(const QString& screen) const;
    bool plugged(ScreenId screen) const { return plugged(screen.qname()); }

    // Opens `screen`: its plugged factory; else the fallback when one is set; else `route`
    // (a way the program already has for that screen) when given; else the placeholder.
    // Returns false when the screen was open already and only came to the front.
    bool show(QWidget* owner, const QString& screen, int16_t page, const Factory& route = {});
    bool show(QWidget* owner, ScreenId screen, int16_t page, const Factory& route = {}) {
        return show(owner, screen.qname(), page, route);
    }

    // What unplugged screens do instead of the placeholder (tests answer without a window;
    // the screen's name is passed along). Empty: the placeholder again.
    using Fallback = std::function<void(QWidget* owner, const QString& screen, int16_t page)>;
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }

    // Test seam: told of every opening before it runs. Returns the observer set before.
    using Observer = std::function<void(const Opening&)>;
    Observer setObserver(Observer observer) {
        std::swap(observer, observer_);
        return observer;
    }

    // Puts the registry back to its start (no plugs, no fallback); the observer stays.
    void reset();

    // When `screen` is open now (a plugged screen from its loading to its unload, or its
    // placeholder), raises and activates its window, puts the pointer back to the arrow (the
    // screen in front is the one at work; an opener's hourglass would otherwise stay) and
    // returns true.
    static bool raiseIfOpen(const QString& screen);

    // The placeholder window of a screen not built yet (modal; returns when closed).
    static void placeholder(QWidget* owner, const QString& screen, int16_t page);
    // Closes every placeholder window open now (a program asked to close).
    static void closePlaceholders();
    // The placeholder's text for a screen and page preset.
    static QString placeholderText(const QString& screen, int16_t page);

private:
    std::map<QString, Factory> plugs_;
    Fallback fallback_;
    Observer observer_;
};

} // namespace tunedeck::configurator
