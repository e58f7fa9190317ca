// Test-only looks at a running program, asked for through the environment and said on
// standard error, so a test or a person can check what a user meets without driving the
// windows by hand.
//   TUNEDECK_PROBE_STARTUP     whether the Bode analysis finds its libraries; the motor
//                              screen opened as its menu item does, and its motor families
//   TUNEDECK_PROBE_SCREENS=DIR every tool screen opened in turn, each of its pages shown: a
//                              picture of the whole screen per page in DIR, and its size
//                              and place against the screen's free area
#pragma once

class QString;

namespace tunedeck::configurator {

class frmTuneDeck3;

void probeStartup(frmTuneDeck3& window);
void probeScreens(frmTuneDeck3& window, const QString& folder);

} // namespace tunedeck::configurator
