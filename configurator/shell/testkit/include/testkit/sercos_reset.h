// The reset of a SERCOS drive's faults as the controller's line carries it, for the tests of
// every screen that configures a drive through it: from the ring-phase query on, the three
// axis properties read and set to 0, the procedure, then the three written back as they were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tunedeck::testkit {

// `lines`: the controller's transcript around the reset; `driveon`, `driveenable` and
// `haltrestart`: the values the axis had before it.
inline void expectResetKeepsAxisProperties(const std::vector<std::string>& lines, const std::string& driveon,
                                           const std::string& driveenable, const std::string& haltrestart) {
    const auto phase = std::find(lines.begin(), lines.end(), "?sercos.phase");
    ASSERT_GE(lines.end() - phase, 7);
    EXPECT_EQ(std::vector<std::string>(phase, phase + 7),
              (std::vector<std::string>{"?sercos.phase", "?A1.driveon", "?A1.driveenable", "?A1.haltrestart",
                                        "A1.driveon=0", "A1.driveenable=0", "A1.haltrestart=0"}));
    const auto end99 = std::find(phase, lines.end(), "writeidnvalue drive=1 idn=99 value=0");
    ASSERT_GE(lines.end() - end99, 4);
    EXPECT_EQ(std::vector<std::string>(end99 + 1, end99 + 4),
              (std::vector<std::string>{"A1.driveon=" + driveon, "A1.driveenable=" + driveenable,
                                        "A1.haltrestart=" + haltrestart}));
}

} // namespace tunedeck::testkit
