#include "kit/guards.h"

namespace tunedeck::kit {

int16_t& gSuppressEvents() {
    static int16_t flag = 0;
    return flag;
}

} // namespace tunedeck::kit
