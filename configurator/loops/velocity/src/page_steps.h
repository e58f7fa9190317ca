// What the velocity screen's page handlers share: guarded statements, silent reads and the
// one conversion of device text to a control's text — the steps of every loop screen.
#pragma once

#include "loopkit/screen_steps.h"

namespace tunedeck::configurator::velocity_pages {

using screen_steps::q;
using screen_steps::readNumber;
using screen_steps::readValue;
using screen_steps::readWhole;
using screen_steps::replyNumber;
using screen_steps::step;

} // namespace tunedeck::configurator::velocity_pages
