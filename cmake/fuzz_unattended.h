// The dialogs of a fuzz run: every box answered as unattended and nothing kept (a run of
// millions of inputs).
#pragma once

#include "platform/dialogs.h"

#include <optional>
#include <string>

namespace tunedeck::fuzz {

class Unattended : public dialogs::Provider {
public:
    dialogs::Result messageBox(const dialogs::MessageBoxRequest&) override { return dialogs::Result::OK; }
    std::optional<std::string> inputBox(const dialogs::InputBoxRequest&) override { return std::nullopt; }
    dialogs::FileDialogResult fileDialog(const dialogs::FileDialogRequest&) override { return {}; }
    dialogs::PrintDialogResult printDialog(const dialogs::PrintDialogRequest&) override { return {}; }
    std::optional<dialogs::Font> fontDialog(const dialogs::FontDialogRequest&) override { return std::nullopt; }
    std::optional<dialogs::Color> colorDialog(const dialogs::ColorDialogRequest&) override { return std::nullopt; }
    void beep() override {}
    bool help(const dialogs::HelpRequest&) override { return false; }
};

} // namespace tunedeck::fuzz
