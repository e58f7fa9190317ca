// The pole-placement vectors of the advanced compensator: splitting a drive's reply into the
// elements a list shows, and the assignments "Send Design" writes back.
#pragma once

#include <string>
#include <vector>

namespace tunedeck::configurator::loops {

// The reply's digits and minus signs in their order, each comma a blank, all else dropped;
// then split at its first n - 1 blanks (two blanks in a row give an empty element), the rest
// with its blanks the last element. A minus sign stays with its element, so a vector read
// and written back keeps its signs.
std::vector<std::string> SplitVector(const std::string& reply, int n);

enum class VectorForm {
    Blanks,       // older amplifiers: "R=a b c"
    VlscBrackets, // VLSC axes: "VR=(a,b,c)"
    Commas,       // every other drive: "VR=a,b,c"
};

// "R=" / "VR=" ... with the first n items joined in the form's way; an item the list does not
// have counts as an empty text.
std::string VectorAssignment(VectorForm form, const std::string& name,
                             const std::vector<std::string>& items, int n);

} // namespace tunedeck::configurator::loops
