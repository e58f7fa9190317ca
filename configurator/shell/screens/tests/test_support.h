// Shared set-up of the screens' tests: fresh program-wide variables, a scripted dialogs
// provider, and a desktop that records what it was asked.
#pragma once

#include "comm/globals.h"
#include "platform/dialogs.h"
#include "screens/apitest.h"
#include "screens/shell_state.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::testing {

class FakeDesktop : public Desktop {
public:
    std::vector<std::string> started;
    std::vector<std::string> opened;
    std::vector<std::string> calls; // "hide N", "max N"
    std::map<WindowHandle, std::string> windows;
    std::vector<std::string> existingPrograms;

    bool startProgram(const std::string& path) override {
        started.push_back(path);
        for (auto& p : existingPrograms)
            if (p == path) return true;
        return false;
    }
    bool openDocument(const std::string& d, int show) override {
        opened.push_back(d + "|" + std::to_string(show));
        return true;
    }
    std::vector<WindowHandle> topLevelWindows() override {
        std::vector<WindowHandle> out;
        for (auto& [h, t] : windows) out.push_back(h);
        return out;
    }
    std::string windowTitle(WindowHandle w) override {
        auto it = windows.find(w);
        return it == windows.end() ? std::string() : it->second;
    }
    void hideWindow(WindowHandle w) override { calls.push_back("hide " + std::to_string(w)); }
    void showWindowMaximized(WindowHandle w) override {
        calls.push_back("max " + std::to_string(w));
    }
};

// The screens' fixture on the shared screen-test library (temporary home, fresh globals,
// scripted dialogs `script`, the idle hook), with the shell's state and a recording desktop.
class ScreensTest : public testkit::ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        resetShellState();
        desk = std::make_shared<FakeDesktop>();
        setDesktop(desk);
    }
    void TearDown() override {
        EXPECT_EQ(script->pendingAnswers(), 0u);
        setDesktop(nullptr);
        resetShellState();
        ScreenFixture::TearDown();
    }

    std::shared_ptr<FakeDesktop> desk;
};

} // namespace tunedeck::configurator::testing
