// The enable pairs, Stop and Save shared by every screen with an enable panel live beside
// the screen kit now (shell_loopkit); this name stays for the screens that include it.
#pragma once

#include "loopkit/loop_commands.h"
