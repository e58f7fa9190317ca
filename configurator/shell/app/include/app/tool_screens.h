// The tool screens the main window opens (Device Explorer, serial settings, drive and motor
// configuration, loops, status, terminal, editor, scope ...), reached by their class names
// ("frmTerminal", "frmVelocity") through one registry, so each real screen is plugged in
// where it is built and every opener stays as it is.
//
// An opener names the screen and its page preset: the tab page the screen must show first
// (kNoPagePreset: the screen opens on the page it chooses itself). A plugged screen loads,
// makes that page current without raising its page events, shows itself modal and returns
// when it has closed. A screen nobody plugged in yet opens a placeholder: a modal window
// titled with the screen's name, saying it is not built yet and which page was asked for.
//
// The program runs on one thread; nothing here is locked.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace tunedeck::configurator {

// No page preset.
inline constexpr int16_t kNoPagePreset = -1;

class ToolScreens {
public:
    // Shows the screen modal over `owner` with the page preset; returns when it has closed.
    using Factory = std::function<void(QWidget* owner, int16_t page)>;

    // One opening, as the openers asked for it.
    struct Opening {
        QString screen;
        int16_t page = kNoPagePreset;
        bool operator==(const Opening&) const = default;
    };

    // Plugs a real screen in (replacing an earlier one); an empty factory unplugs it.
    void plug(const QString& screen, Factory factory);
    bool plugged(const QString& screen) const;

    // Opens `screen`: its plugged factory; else the fallback when one is set; else `route`
    // (a way the program already has for that screen) when given; else the placeholder.
    void show(QWidget* owner, const QString& screen, int16_t page, const Factory& route = {});

    // What unplugged screens do instead of the placeholder (tests answer without a window;
    // the screen's name is passed along). Empty: the placeholder again.
    using Fallback = std::function<void(QWidget* owner, const QString& screen, int16_t page)>;
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }

    // Every opening so far, oldest first.
    const std::vector<Opening>& openings() const { return openings_; }
    void clearOpenings() { openings_.clear(); }

    // Puts the registry back to its start (no plugs, no fallback, no openings).
    void reset();

    // The placeholder window of a screen not built yet (modal; returns when closed).
    static void placeholder(QWidget* owner, const QString& screen, int16_t page);
    // The placeholder's text for a screen and page preset.
    static QString placeholderText(const QString& screen, int16_t page);

private:
    std::map<QString, Factory> plugs_;
    Fallback fallback_;
    std::vector<Opening> openings_;
};

// The program's registry.
ToolScreens& toolScreens();

} // namespace tunedeck::configurator
