// Simulated cards in the test's own process, reached by the applet through the card library
// it loads by name (the same file this test links, so the cards installed here are the ones
// it sees), scripted boxes, and a registry file in a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "cpapplet/applet.h"
#include "inproc.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "vlmc32/device.h"

namespace ct {

using namespace tunedeck;
using namespace tunedeck::cpapplet;

struct AppletTest : ::testing::Test {
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("cpapplet-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TUNEDECK_HOME", home.c_str(), 1);
        boxes = std::make_shared<dialogs::ScriptedProvider>();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        scope = std::make_unique<dialogs::ScopedProvider>(boxes);
        globals() = Globals{};
    }
    void TearDown() override {
        CloseDriverHandle();
        vlmc32::setDeviceProvider(nullptr);
        provider.reset();
        scope.reset();
        std::filesystem::remove_all(home);
    }
    // `cards` simulated cards, named as the driver of this build names them.
    void install(int cards) {
        provider = std::make_shared<vlmc32::inproc::Provider>(cards, kNt4);
        vlmc32::setDeviceProvider(provider);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : boxes->requestsOf<dialogs::MessageBoxRequest>()) out.push_back(r.text);
        return out;
    }

    std::filesystem::path home;
    std::shared_ptr<dialogs::ScriptedProvider> boxes;
    std::unique_ptr<dialogs::ScopedProvider> scope;
    std::shared_ptr<vlmc32::inproc::Provider> provider;
};

// The tree as lines: two blanks per level, the text, and "#<image>/<item data>".
inline std::vector<std::string> treeLines(QTreeWidget* tree) {
    std::vector<std::string> out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString() + " #" +
                      std::to_string(item->data(0, kImageRole).toInt()) + "/" +
                      std::to_string(item->data(0, kItemDataRole).toInt()));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return out;
}

// Runs `act` on the next modal dialog once it shows (polling every 5 ms, at most `tries` times).
inline void whenModal(std::function<void(QWidget*)> act, int tries = 600) {
    QTimer::singleShot(5, [act, tries] {
        if (QWidget* w = QApplication::activeModalWidget())
            act(w);
        else if (tries > 0)
            whenModal(act, tries - 1);
    });
}

} // namespace ct
