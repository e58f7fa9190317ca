// The dialogs' tests drive modal dialogs with the shared screen-test library's onModal.
#pragma once

#include "testkit/testkit.h"

namespace tunedeck::qtdialogs::test {

using testkit::onModal;

} // namespace tunedeck::qtdialogs::test
