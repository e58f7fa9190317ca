/*
 * Shares one flag by reference; a flag bound here must outlive its use.
 */
#include "kit/guards.h"

namespace tunedeck::kit {

namespace {
int16_t ownFlag = 0;
int16_t* flag = &ownFlag;
} // namespace

int16_t& gSuppressEvents() { return *flag; }

void bindSuppressEvents(int16_t& programFlag) { flag = &programFlag; }

} // namespace tunedeck::kit
