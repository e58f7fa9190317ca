// Simulated cards run inside the driver process ("simlocal:NAME"), a test backend: tests
// and the test build of the driver program (vlmc-testcards) give it to the driver as
// Options::localCards; the driver program vlmc does not carry it.
#pragma once

#include "vlmc/driver.h"

namespace tunedeck::vlmc::driver {

// Each card on a shared window of its own, named after the process and the card. Besides
// the firmware's commands, "SIMASYNC <type> <text>" has the card send an asynchronous
// message after the command's prompt, and "SIMSLEEP <ms>" keeps it busy (at most 800 ms).
LocalCardFactory simulatedLocalCards();

} // namespace tunedeck::vlmc::driver
