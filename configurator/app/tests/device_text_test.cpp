// Device text through the main window's axis list and back: every byte of a device's name
// comes back as it went in.
#include "app/main_window.h"
#include "app/real_screens.h"
#include "comm/td3_routines.h"
#include "kit/text.h"
#include "shell_fixture.h"

namespace tunedeck::configurator::test {
namespace {

class DeviceTextTest : public ShellTest {};

TEST_F(DeviceTextTest, NamesWithEveryByteComeBackFromTheAxisListUnchanged) {
    // Every byte a C string can carry, in two names that fit the device API's name length;
    // "(" starts the entry's port part and the name is trimmed on the right, so it ends with
    // a letter.
    std::string low, high;
    for (int b = 0x01; b <= 0x7F; ++b)
        if (b != '(') low += static_cast<char>(b);
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    low += 'Z';
    high += 'Z';
    fake.devices[7] = FakeDevice{1, low, "COM1", 9600, 0};
    fake.devices[8] = FakeDevice{1, high, "COM1", 9600, 0};
    RealScreens screens;
    frmTuneDeck3 w(context);
    w.endProgram = [](int) {};
    screens.attach(w, context);
    g.gCommMode = kOffLine;  // the selection names the axis without activating it
    g.gComPort = 1;
    g.gBaudRate = 9600;

    TD3Routines::FillDeviceCombo();
    ASSERT_EQ(w.cboDevice->listCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const std::string& name = w.cboDevice->itemData32(i) == 7 ? low : high;
        EXPECT_EQ(kit::toCp1252(w.cboDevice->list(i)), name + " ( COM1 : 9600)") << i;
        w.cboDevice->setListIndex(i);
        EXPECT_EQ(g.gCurrentAxisName, name) << i;
    }
    // Bytes 0x80 to 0xFF are shown as the code page's characters.
    const QString shown = w.cboDevice->list(w.cboDevice->itemData32(0) == 8 ? 0 : 1);
    EXPECT_TRUE(shown.startsWith(QChar(0x20AC)));  // 0x80
    EXPECT_TRUE(shown.contains(QChar(0x00E9)));    // 0xE9
}

} // namespace
} // namespace tunedeck::configurator::test
