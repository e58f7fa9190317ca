/*
 * Cuts a vector reply into list items and joins list items into an assignment. Both work on text
 * alone; no item is converted to a number.
 */
#include "loops/pole_vectors.h"

namespace tunedeck::configurator::loops {

std::vector<std::string> SplitVector(const std::string& reply, int n) {
    std::string t;
    for (char ch : reply) {
        if ((ch >= '0' && ch <= '9') || ch == '-')
            t.push_back(ch);
        else if (ch == ',')
            t.push_back(' ');
    }
    std::vector<std::string> items;
    size_t pos = 0;
    for (int k = 0; k < n - 1; ++k) {
        const size_t blank = t.find(' ', pos);
        // With no blank left pos stays where it is, the remaining rounds find nothing either, and
        // the rest becomes the last item: "1,2,3" with n = 6 gives three items, not six.
        if (blank == std::string::npos) continue;
        items.push_back(t.substr(pos, blank - pos));
        pos = blank + 1;
    }
    items.push_back(t.substr(pos));
    return items;
}

std::string VectorAssignment(VectorForm form, const std::string& name,
                             const std::vector<std::string>& items, int n) {
    const char* sep = form == VectorForm::Blanks ? " " : ",";
    std::string joined;
    for (int k = 0; k < n; ++k) {
        if (k) joined += sep;
        if (k < int(items.size())) joined += items[size_t(k)];
    }
    if (form == VectorForm::VlscBrackets) return name + "=(" + joined + ")";
    return name + "=" + joined;
}

} // namespace tunedeck::configurator::loops
