// Common set-up of the shell's tests on the shared screen-test library: a temporary
// TUNEDECK_HOME, scripted boxes, the fake device API, fresh program globals, the openings of
// the program's screen registry and the program's idle hook.
#pragma once

#include "app/mdl_main.h"
#include "comm/globals.h"
#include "fake_api.h"
#include "app/tool_screens.h"
#include "context/screen_context.h"
#include "platform/dialogs.h"
#include "context/waits.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tunedeck::configurator::test {

namespace dlg = tunedeck::dialogs;

class ShellTest : public ::testing::Test {
protected:
    std::unique_ptr<testkit::TemporaryHome> tempHome;
    std::filesystem::path home;
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    FakeApi fake;
    ScopedVqApi scopedApi{fake.api()};
    Globals& g = globals();
    // The openings of the program's screen registry.
    testkit::OpeningRecorder recorder{toolScreens()};
    // The program's context: the main window's start-up screens, help and device list are
    // its shell services, which each fixture wires to its stand-ins.
    ScreenContext context{toolScreens()};

    void SetUp() override {
        tempHome = std::make_unique<testkit::TemporaryHome>();
        home = tempHome->path();
        resetGlobals();
        mdlMain::resetTerminateFlag();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        // Communication waits keep the windows alive, as in the program.
        installIdleHook();
    }
    void TearDown() override {
        removeIdleHook();
        resetGlobals();
        tempHome.reset();
    }
    std::vector<dlg::MessageBoxRequest> shown() const {
        return boxes->requestsOf<dlg::MessageBoxRequest>();
    }
};

} // namespace tunedeck::configurator::test
