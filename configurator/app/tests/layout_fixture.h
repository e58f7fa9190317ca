// A main window built but not loaded, for the layout, label and mode tests: tool screens
// answer without windows and are recorded; help calls are counted.
#pragma once

#include "app/main_window.h"
#include "app/tool_screens.h"
#include "shell_fixture.h"

#include <QAction>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {

// Help and device-list calls, recorded.
struct HelpScreens {
    void wire(ShellServices& s) {
        s.selectHelpFile = [this] { log.push_back("select help"); };
        s.quitHelp = [this] { log.push_back("quit help"); };
        s.fillDeviceList = [this](kit::ComboBox& list) {
            log.push_back("fill devices");
            if (fill) fill(list);
        };
    }
    std::vector<std::string> log;
    std::function<void(kit::ComboBox&)> fill;
};

class LayoutTest : public ShellTest {
protected:
    HelpScreens screens;
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<ToolScreens::Opening> opened;

    void SetUp() override {
        ShellTest::SetUp();
        toolScreens().reset();
        toolScreens().setFallback([this](QWidget*, const QString& screen, int16_t page) {
            opened.push_back({screen, page});
            if (onScreen) onScreen(screen);
        });
        screens.wire(context.shell);
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [](int) {};
    }
    void TearDown() override {
        w.reset();
        toolScreens().reset();
        ShellTest::TearDown();
    }
    // Shown as far as the window is concerned (the window itself is never put on screen).
    static bool shownIn(const QWidget* c) { return !c->isHidden(); }
    static bool shownIn(const QAction* a) { return a->isVisible(); }
    QAction* key(const char* k) const { return w->Toolbar1Button(QString::fromLatin1(k)); }
    std::vector<int> opmodeCodes() const {
        std::vector<int> v;
        for (int i = 0; i < w->cboOpmode->listCount(); ++i) v.push_back(w->cboOpmode->itemData32(i));
        return v;
    }
    std::string caption() const { return w->windowTitle().toStdString(); }

    std::function<void(const QString&)> onScreen;
};

} // namespace tunedeck::configurator::test
