/*
 * Turns a compensator mode number into its name, its tab page and the question shown before a
 * switch. The question takes both names from CompModeNames, so a mode the table lacks still gives
 * a readable sentence.
 */
#include "loops/comp_modes.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator::loops {

std::string CompModeNames(int mode) {
    static const char* const names[] = {"PI Mode", "PDFF Mode", "Standard Pole-Placement, Low Frequency",
                                        "Advanced Pole-Placement",
                                        "Standard Pole-Placement, High Frequency"};
    if (mode >= 0 && mode <= 4) return names[mode];
    return "Mode " + std::to_string(mode);
}

int CompModePage(int mode) {
    if (mode < 0 || mode > 4) return -1;
    // Modes 2 and 4 share page 3, so the page alone does not tell them apart.
    return mode == 4 ? 3 : mode + 1;
}

std::string CompModeQuestion(int current, int wanted, const std::string& cr) {
    // Str puts the blank before the number, so the literal ends without one.
    return "The drive is in Compmode" + vbrt::Str(current) + " (" + CompModeNames(current) + ")." + cr +
           "Is it OK to change to Compmode" + vbrt::Str(wanted) + " (" + CompModeNames(wanted) + ")?";
}

} // namespace tunedeck::configurator::loops
