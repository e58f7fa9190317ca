// Common set-up of the shell's tests: a temporary TUNEDECK_HOME, scripted boxes, the fake
// device API and fresh program globals.
#pragma once

#include "app/mdl_main.h"
#include "comm/globals.h"
#include "fake_api.h"
#include "app/tool_screens.h"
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
    std::filesystem::path home;
    std::filesystem::path savedCwd = std::filesystem::current_path();
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    FakeApi fake;
    ScopedVqApi scopedApi{fake.api()};
    Globals& g = globals();
    // The openings of the program's screen registry.
    testkit::OpeningRecorder recorder{toolScreens()};

    void SetUp() override {
        char tmpl[] = "/tmp/vltdw32-test-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        resetGlobals();
        mdlMain::resetTerminateFlag();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        // Communication waits keep the windows alive, as in the program.
        installIdleHook();
    }
    void TearDown() override {
        removeIdleHook();
        resetGlobals();
        std::filesystem::current_path(savedCwd);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        unsetenv("TUNEDECK_HOME");
    }
    std::vector<dlg::MessageBoxRequest> shown() const {
        return boxes->requestsOf<dlg::MessageBoxRequest>();
    }
};

} // namespace tunedeck::configurator::test
