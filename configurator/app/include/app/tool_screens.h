// The tool screens the main window opens (Device Explorer, serial settings, drive and motor
// configuration, loops, status, terminal, editor, scope ...), by their ids
// (context/screen_ids.h) through the program's one screen registry: each subsystem folder
// plugs its screens in with its registerScreens, and every opener stays as it is. A screen
// nobody plugged in yet opens a placeholder (context/screen_registry.h).
#pragma once

#include "context/screen_registry.h"

namespace tunedeck::configurator {

using ToolScreens = ScreenRegistry;

// The program's registry.
ScreenRegistry& toolScreens();

} // namespace tunedeck::configurator
