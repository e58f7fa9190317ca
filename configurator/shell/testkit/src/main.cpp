// The main of every Qt screen test: the program's application object (so a throwing handler
// meets the kit's boundary as in the program) on the offscreen platform, whatever the
// environment says (only the offscreen platform's own options, such as the screen it
// makes, are taken from it), with the home folder in a temporary place until a fixture sets
// its own. On a desktop made for the test (TUNEDECK_TEST_DESKTOP, scripts/tests/x_desktop.sh)
// the platform is the one it names.
#include "kit/boundary.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("TUNEDECK_TEST_DESKTOP") && !qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (qgetenv("TUNEDECK_HOME").isEmpty()) qputenv("TUNEDECK_HOME", home.path().toLocal8Bit());
    tunedeck::kit::Application app(argc, argv);
    tunedeck::kit::Application::setApplicationDisplayName(QStringLiteral("TUNEDECK"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
