// The NT 4 build's advanced driver settings: the registry values, the dialog's validation,
// its messages and what Apply, OK, Cancel and a card switch write.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "fixture.h"

namespace ct {
namespace {

// The four cards have the subkeys Device0 to Device3 below this key, while the number of cards and
// the mode are values of the key itself.
const std::string kParams = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters";
// The index counts from 0 while the dialog counts from 1, so Device0 is the card shown as "1".
std::string device(int i) { return kParams + "\\Device" + std::to_string(i); }

// Adds registry helpers to the common fixture. SetUp gives each test an empty home and cleared
// globals, so a test that needs stored settings calls seed before it constructs AdvancedDlg, which
// takes its values from the registry as it opens.
struct Advanced : AppletTest {
    // Builds a new object on each call, so a check made after Apply or OK does not go through an
    // object that was made before the write.
    registry::Registry reg() const { return registry::Registry(registry::defaultPath()); }
    // The driver's keys with a count, a mode and four cards.
    void seed(uint32_t count = 2, uint32_t mode = 1, std::array<std::pair<uint32_t, uint32_t>, 4> cards = {{
                                                             {0xD0000, 5}, {0xD0800, 7}, {0xD1000, 10}, {0xD1800, 11}}}) {
        // The ASSERT macros return from this helper only: after a failed write the test that
        // called it still runs on. The default cards differ in both base and IRQ, so a mix-up
        // between cards shows in the values.
        auto r = reg();
        ASSERT_TRUE(r.setDword(kParams, "LegacyAdapters", count));
        ASSERT_TRUE(r.setDword(kParams, "LegacyMode", mode));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(r.setDword(device(i), "MemoryMappedBaseAddress", cards[static_cast<size_t>(i)].first));
            ASSERT_TRUE(r.setDword(device(i), "InterruptNumber", cards[static_cast<size_t>(i)].second));
        }
    }
    // A value that cannot be read comes back as 0xFFFFFFFF, which no test stores, so a missing key
    // or value fails the comparison instead of dereferencing an empty result.
    uint32_t dword(const std::string& key, const char* name) const {
        auto v = reg().getDword(key, name);
        return v ? *v : 0xFFFFFFFFu;
    }
    // The closing line break is part of the expected text, and callers pass the number as the box
    // prints it, for example "0xD0400" for a typed "D0400".
    std::string invalid(const char* shown) const { return std::string("Invalid base address: \"") + shown + "\"\n"; }
};

// A base is valid from 0xD0000 to 0xDF800 in steps of 0x800. The sweep counts the valid steps, and
// the table adds the values that lie between steps or far outside the range.
TEST_F(Advanced, ValidBaseAddresses) {
    struct Case {
        uint32_t value;
        bool valid;
    };
    // 0xCF800 and 0xE0000 are the nearest steps on either side of the range, and 0xD0400 lies
    // halfway between two steps. 0x1D0000 would be valid if only its low 20 bits were looked at,
    // so it shows that the higher bits count too.
    const Case cases[] = {{0xD0000, true},  {0xD0800, true},  {0xDF800, true},  {0xD8000, true},
                          {0xD0400, false}, {0xCF800, false}, {0xE0000, false}, {0xDF801, false},
                          {0xDFFFF, false}, {0xDF000 + 0x400, false}, {0, false}, {0x1D0000, false}};
    int accepted = 0;
    // Tries 96 bases (0x30000 / 0x800), of which the 32 from 0xD0000 on (0x10000 / 0x800) must
    // pass.
    for (uint32_t v = 0xC0000; v < 0xF0000; v += 0x800) accepted += IsValidDpramBase(v);
    EXPECT_EQ(accepted, 32);
    for (const auto& c : cases) EXPECT_EQ(IsValidDpramBase(c.value), c.valid) << std::hex << c.value;
}

TEST_F(Advanced, OpensWithTheRegistrysValues) {
    seed(2, 1);
    AdvancedDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Advanced Driver Settings");
    EXPECT_TRUE(dlg.legacy1009->isChecked());
    EXPECT_EQ(dlg.legacy1009->text().toStdString(), "Enable Legacy Mode   ");
    EXPECT_EQ(dlg.count1026->count(), 4);
    EXPECT_EQ(dlg.count1026->currentText().toStdString(), "2");
    EXPECT_EQ(dlg.card1023->currentText().toStdString(), "1");
    // The base is shown as lowercase hexadecimal without a prefix.
    EXPECT_EQ(dlg.base1027->text().toStdString(), "d0000");
    // Five digits are enough for the highest valid base, DF800. The limit also cuts longer input,
    // which the Apply test relies on.
    EXPECT_EQ(dlg.base1027->maxLength(), 5);
    EXPECT_EQ(dlg.irq1025->currentText().toStdString(), "5");
    std::vector<std::string> irqs;
    for (int i = 0; i < dlg.irq1025->count(); ++i) irqs.push_back(dlg.irq1025->itemText(i).toStdString());
    // Other tests select IRQs by their position in this list: index 0 is "2" and index 8 is "15".
    EXPECT_EQ(irqs, (std::vector<std::string>{"2", "3", "4", "5", "7", "10", "11", "12", "15"}));
    EXPECT_EQ(dlg.label1030->text().toStdString(), "Number of Veltra MC adapters in the system:");
    EXPECT_EQ(dlg.label1031->text().toStdString(), "Adapter Number:");
    EXPECT_EQ(dlg.label1032->text().toStdString(), "DPRAM Base Address:");
    EXPECT_EQ(dlg.label1033->text().toStdString(), "IRQ:");
    EXPECT_EQ(dlg.ok1029->text().toStdString(), "OK");
    EXPECT_TRUE(dlg.ok1029->isDefault());
    EXPECT_EQ(dlg.apply3->text().toStdString(), "Apply");
    EXPECT_EQ(dlg.cancel1028->text().toStdString(), "Cancel");
    EXPECT_TRUE(dlg.base1027->isEnabled());
}

// Apply checks the typed base before it writes. A refusal gives one box and one beep and leaves
// both the registry and the applet's state as they were.
TEST_F(Advanced, BaseAddressesAcceptedAndRefusedOnApply) {
    struct Case {
        const char* typed;
        const char* shown; // the refusal's value, nullptr when accepted
        uint32_t stored;
    };
    // The text is read as hexadecimal in either case, with an optional 0x and a leading blank
    // allowed. Text without a hexadecimal digit counts as 0 and is refused as "0x0". With the
    // limit of five characters "0xd08" is the value 0xD08, not the start of a longer address.
    const Case cases[] = {
        {"d0000", nullptr, 0xD0000}, {"DF800", nullptr, 0xDF800}, {"D8000", nullptr, 0xD8000},
        {"dF000", nullptr, 0xDF000}, {"D0400", "0xD0400", 0},     {"CF800", "0xCF800", 0},
        {"E0000", "0xE0000", 0},     {"", "0x0", 0},              {"zz", "0x0", 0},
        {"0xd08", "0xD08", 0},       {"d00001", nullptr, 0xD0000}, // the edit takes 5 characters
        {" d800", "0xD800", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Seeding again undoes the previous case's Apply. Card 0 starts at 0xD0800, which no case
        // types, so an unchanged value can be told from a written one.
        seed(2, 1, {{{0xD0800, 7}, {0xD1000, 10}, {0xD1800, 11}, {0xD2000, 12}}});
        // Drops the boxes and beeps of the previous case, so the counts below belong to this one.
        boxes->reset();
        AdvancedDlg dlg;
        dlg.base1027->setText(QString::fromLatin1(c.typed));
        dlg.apply3->click();
        if (c.shown) {
            EXPECT_EQ(messages(), std::vector<std::string>{invalid(c.shown)});
            auto box = boxes->requestsOf<dialogs::MessageBoxRequest>().at(0);
            EXPECT_EQ(box.title, "Error");
            EXPECT_EQ(box.buttons, dialogs::Buttons::OK);
            EXPECT_EQ(boxes->beeps(), 1u);
            EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), 0xD0800u); // nothing written
            EXPECT_EQ(globals().LegacyAdapterSettings[0].MemoryMappedBaseAddress, 0xD0800u);
        } else {
            EXPECT_TRUE(messages().empty());
            EXPECT_EQ(boxes->beeps(), 0u);
            EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), c.stored);
            EXPECT_EQ(dword(device(0), "InterruptNumber"), 7u);
            // Apply writes more than the edited field, so the second card, the count and the mode
            // must come through with their old values.
            EXPECT_EQ(dword(device(1), "MemoryMappedBaseAddress"), 0xD1000u);
            EXPECT_EQ(dword(kParams, "LegacyAdapters"), 2u);
            EXPECT_EQ(dword(kParams, "LegacyMode"), 1u);
        }
        // The result stays 0 while the dialog is open; OK ends it with 1029 and Cancel with 1028.
        EXPECT_TRUE(dlg.result() == 0) << "Apply keeps the dialog";
    }
}

// An IRQ that is not in the list selects nothing, and Apply then keeps the stored number instead
// of replacing it with a choice.
TEST_F(Advanced, IrqChoicesAndIrqsOutsideThem) {
    struct Case {
        uint32_t stored;   // in the registry
        const char* shown; // the selected choice, "" for none
        int choose;        // the choice the user picks before Apply, -1 none
        uint32_t written;
    };
    // Stored 9 with no pick is written back as 9. Stored 9 with index 8 picked becomes 15, and
    // stored 5 with index 0 picked becomes 2.
    const Case cases[] = {
        {2, "2", -1, 2},   {3, "3", -1, 3},   {4, "4", -1, 4},     {5, "5", -1, 5},   {7, "7", -1, 7},
        {10, "10", -1, 10}, {11, "11", -1, 11}, {12, "12", -1, 12}, {15, "15", -1, 15},
        {9, "", -1, 9},    {0, "", -1, 0},    {6, "", -1, 6},      {9, "", 8, 15},    {5, "5", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        seed(1, 1, {{{0xD0000, c.stored}, {0xD0800, 5}, {0xD1000, 5}, {0xD1800, 5}}});
        AdvancedDlg dlg;
        EXPECT_EQ(dlg.irq1025->currentText().toStdString(), c.shown);
        // Checks the index as well as the text, because an empty text alone could also come from a
        // blank entry.
        EXPECT_EQ(dlg.irq1025->currentIndex() < 0, std::string(c.shown).empty());
        if (c.choose >= 0) dlg.irq1025->setCurrentIndex(c.choose);
        dlg.apply3->click();
        EXPECT_EQ(dword(device(0), "InterruptNumber"), c.written);
    }
    EXPECT_TRUE(messages().empty());
}

// A stored count above 4 is shown as 4, and Apply writes the 4 back. A stored 0 has no entry in
// the list, so nothing is selected and 0 is kept until the user picks a count.
TEST_F(Advanced, CountsAreCutToFourAndZeroSelectsNothing) {
    struct Case {
        uint32_t stored;
        const char* shown;
        int pick; // count entry the user picks, -1 none
        uint32_t written;
    };
    // Entry i stands for a count of i + 1: with 0 stored, picking index 2 writes 3, and with 3
    // stored, picking index 0 writes 1.
    const Case cases[] = {{7, "4", -1, 4}, {4, "4", -1, 4}, {1, "1", -1, 1}, {0, "", -1, 0}, {0, "", 2, 3}, {3, "3", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        seed(c.stored, 1);
        AdvancedDlg dlg;
        EXPECT_EQ(dlg.count1026->currentText().toStdString(), c.shown);
        if (c.pick >= 0) {
            dlg.count1026->setCurrentIndex(c.pick);
            // The test moves the selection itself and then calls the handler that takes the new
            // count over.
            dlg.onCountSelEndOk();
        }
        dlg.apply3->click();
        EXPECT_EQ(dword(kParams, "LegacyAdapters"), c.written);
    }
}

// A card switch checks the base on screen, stores the old card in the globals and then shows the
// new one. The registry changes only with OK here, which writes the stored cards together with
// what is on screen.
TEST_F(Advanced, SwitchingCardsStoresTheOldAndShowsTheNew) {
    seed();
    AdvancedDlg dlg;
    dlg.base1027->setText("d4000");
    dlg.irq1025->setCurrentIndex(8); // "15"
    dlg.card1023->setCurrentIndex(1);
    dlg.onCardSelEndOk();
    // The current adapter counts from 0, so 1 is the card shown as "2".
    EXPECT_EQ(globals().dwCurrentAdapter, 1u);
    EXPECT_EQ(globals().LegacyAdapterSettings[0].MemoryMappedBaseAddress, 0xD4000u);
    EXPECT_EQ(globals().LegacyAdapterSettings[0].InterruptNumber, 15u);
    EXPECT_EQ(dlg.card1023->currentText().toStdString(), "2");
    EXPECT_EQ(dlg.base1027->text().toStdString(), "d0800");
    EXPECT_EQ(dlg.irq1025->currentText().toStdString(), "7");
    EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), 0xD0000u); // a switch writes nothing

    // An invalid base keeps the old card current.
    dlg.base1027->setText("e0000");
    dlg.card1023->setCurrentIndex(2);
    dlg.onCardSelEndOk();
    EXPECT_EQ(globals().dwCurrentAdapter, 1u);
    // The selection goes back to the old card, but the refused text stays in the edit so that the
    // user can correct it.
    EXPECT_EQ(dlg.card1023->currentText().toStdString(), "2");
    EXPECT_EQ(dlg.base1027->text().toStdString(), "e0000");
    EXPECT_EQ(messages(), std::vector<std::string>{invalid("0xE0000")});
    EXPECT_EQ(boxes->beeps(), 1u);

    // OK writes all four cards and ends the dialog with 1029.
    dlg.base1027->setText("d7800");
    dlg.ok1029->click();
    EXPECT_EQ(dlg.result(), 1029);
    // This base was stored at the first switch and reaches the registry only now. The second
    // card's base comes straight from the edit, without another switch.
    EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), 0xD4000u);
    EXPECT_EQ(dword(device(0), "InterruptNumber"), 15u);
    EXPECT_EQ(dword(device(1), "MemoryMappedBaseAddress"), 0xD7800u);
    EXPECT_EQ(dword(device(1), "InterruptNumber"), 7u);
    EXPECT_EQ(dword(device(3), "MemoryMappedBaseAddress"), 0xD1800u);
}

TEST_F(Advanced, ApplyReportsAFailedWriteAndOkThenStaysOpen) {
    seed();
    // Removed before the dialog opens, so Apply meets a missing key on its way through the cards.
    // It must report the failure and not create the key.
    ASSERT_TRUE(reg().deleteKey(device(2)));
    AdvancedDlg dlg;
    dlg.base1027->setText("d2000");
    dlg.apply3->click();
    const std::string failed = "Unable to save the driver settings in the registry.";
    EXPECT_EQ(messages(), std::vector<std::string>{failed});
    EXPECT_EQ(boxes->requestsOf<dialogs::MessageBoxRequest>().at(0).title, "Vantorq Motion Control Group");
    // Writing stopped at the missing card key; the keys before it were written.
    EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), 0xD2000u);
    EXPECT_FALSE(reg().keyExists(device(2)));
    EXPECT_EQ(dword(device(3), "MemoryMappedBaseAddress"), 0xD1800u);
    // OK tries the same write again. Since it fails, a second box appears and the dialog does not
    // end.
    dlg.ok1029->click();
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{failed, failed}));
}

// Without stored settings the dialog opens with a count of 1, legacy mode off and base 0. Apply
// reports a failure and does not create the driver's key.
TEST_F(Advanced, MissingParametersKeyIsNotCreated) {
    AdvancedDlg dlg; // nothing in the registry: the defaults
    EXPECT_FALSE(dlg.legacy1009->isChecked());
    EXPECT_FALSE(dlg.base1027->isEnabled());
    EXPECT_EQ(dlg.count1026->currentText().toStdString(), "1");
    EXPECT_EQ(dlg.base1027->text().toStdString(), "0");
    dlg.legacy1009->click();
    EXPECT_TRUE(dlg.legacy1009->isChecked());
    EXPECT_TRUE(dlg.base1027->isEnabled());
    // The default base 0 would be refused, so a valid one is needed for Apply to get as far as
    // writing.
    dlg.base1027->setText("d0000");
    dlg.apply3->click();
    EXPECT_FALSE(reg().keyExists(kParams));
    EXPECT_EQ(messages(), std::vector<std::string>{"Unable to save the driver settings in the registry."});
}

// Within a key the reading ends at the first value that is too long, but it still goes on to the
// card keys. A missing card key ends the whole reading and makes the result false.
TEST_F(Advanced, ReadingStopsAtAValueLongerThanFourBytesAndAtAMissingKey) {
    auto r = reg();
    // The order of these calls matters: values are read in the order they were created. LegacyMode
    // comes before the five-byte Blob and is read; LegacyAdapters comes after it and is not.
    ASSERT_TRUE(r.setDword(kParams, "LegacyMode", 1));
    ASSERT_TRUE(r.setString(kParams, "Other", "abc")); // 4 bytes with its NUL: read and ignored
    ASSERT_TRUE(r.setBinary(kParams, "Blob", {1, 2, 3, 4, 5}));
    ASSERT_TRUE(r.setDword(kParams, "LegacyAdapters", 3));
    // Four bytes of binary data are taken as a number, lowest byte first: 00 08 0D 00 gives
    // 0xD0800.
    ASSERT_TRUE(r.setBinary(device(0), "MemoryMappedBaseAddress", {0x00, 0x08, 0x0D, 0x00}));
    ASSERT_TRUE(r.setDword(device(0), "interruptnumber", 5)); // names compare exactly
    ASSERT_TRUE(r.setDword(device(1), "MemoryMappedBaseAddress", 0xD1000));
    ASSERT_TRUE(r.setDword(device(3), "MemoryMappedBaseAddress", 0xD3000));
    // These starting values show what was not read: the count stays 1 although 3 is stored, and
    // the last card's base stays 0 although its key holds 0xD3000.
    uint32_t count = 1;
    bool mode = false;
    std::array<LegacyAdapterSetting, 4> s{};
    EXPECT_FALSE(ReadDriverParameters(count, mode, s)); // Device2 is missing
    EXPECT_TRUE(mode);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(s[0].MemoryMappedBaseAddress, 0xD0800u);
    EXPECT_EQ(s[0].InterruptNumber, 0u);
    EXPECT_EQ(s[1].MemoryMappedBaseAddress, 0xD1000u);
    EXPECT_EQ(s[3].MemoryMappedBaseAddress, 0u);
}

TEST_F(Advanced, LegacyModeCheckBoxEnablesTheCardControls) {
    seed(2, 0);
    AdvancedDlg dlg;
    // The labels are switched together with the fields they describe.
    QWidget* controls[] = {dlg.label1030, dlg.count1026, dlg.label1031, dlg.card1023,
                           dlg.label1032, dlg.base1027,  dlg.label1033, dlg.irq1025};
    EXPECT_FALSE(dlg.legacy1009->isChecked());
    for (QWidget* w : controls) EXPECT_FALSE(w->isEnabled());
    dlg.legacy1009->click();
    EXPECT_TRUE(dlg.legacy1009->isChecked());
    // The click changes the applet's state at once; the registry follows only with Apply.
    EXPECT_TRUE(globals().LegacyMode);
    for (QWidget* w : controls) EXPECT_TRUE(w->isEnabled());
    dlg.apply3->click();
    EXPECT_EQ(dword(kParams, "LegacyMode"), 1u);
    dlg.legacy1009->click();
    EXPECT_FALSE(dlg.legacy1009->isChecked());
    for (QWidget* w : controls) EXPECT_FALSE(w->isEnabled());
}

// Cancel leaves the registry alone but does not undo a card switch: the base stored by the switch
// stays in the globals after the dialog has ended.
TEST_F(Advanced, CancelWritesNothingAndEscapeDoesNotEndIt) {
    seed();
    AdvancedDlg dlg;
    dlg.base1027->setText("d5000");
    dlg.card1023->setCurrentIndex(3);
    dlg.onCardSelEndOk(); // stored in the applet's state only
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    EXPECT_EQ(dlg.result(), 0);
    dlg.cancel1028->click();
    EXPECT_EQ(dlg.result(), 1028);
    EXPECT_EQ(dword(device(0), "MemoryMappedBaseAddress"), 0xD0000u);
    EXPECT_EQ(globals().LegacyAdapterSettings[0].MemoryMappedBaseAddress, 0xD5000u);
}

// The button first shows a warning. Cancel there leaves it at the one box, and OK opens the
// settings dialog.
TEST_F(Advanced, AdvancedButtonAsksFirst) {
    seed();
    install(1);
    ASSERT_TRUE(OpenDriverHandle(0));
    VlmcPanelDlg panel;
    // The answer has to be queued before the click, because the box is answered while the click is
    // still being handled.
    boxes->answer(dialogs::Result::Cancel);
    panel.advanced1008->click();
    auto asked = boxes->requestsOf<dialogs::MessageBoxRequest>();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
              "The Advanced Settings for this driver should only be modified if the\n"
              "driver fails to run correctly on this machine and after contacting\n"
              "Vantorq Product Support.  Support personnel will provide guidance.\n\n"
              "These changes will not take effect until the driver is restarted.\n\n"
              "Do you wish to proceed?\n");
    EXPECT_EQ(asked[0].title, "Vantorq Motion Control Group");
    EXPECT_EQ(asked[0].buttons, dialogs::Buttons::OKCancel);
    EXPECT_EQ(asked[0].icon, dialogs::Icon::Information);

    boxes->answer(dialogs::Result::OK);
    // The checks in the callback run only if a dialog appears, so this flag makes the test fail
    // when none does.
    bool opened = false;
    // Set up before the click, which does not return until the dialog ends. The timer fires inside
    // the dialog's own event loop, and the Cancel click there lets the test go on.
    whenModal([&](QWidget* w) {
        auto* dlg = dynamic_cast<AdvancedDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        opened = true;
        EXPECT_EQ(dlg->base1027->text().toStdString(), "d0000");
        dlg->cancel1028->click();
    });
    panel.advanced1008->click();
    EXPECT_TRUE(opened);
}

} // namespace
} // namespace ct
