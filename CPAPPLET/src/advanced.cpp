// NT 4 build: the advanced driver settings (dialog 104). They are the registry values the
// NT 4 card driver reads at its start for cards that Plug and Play cannot configure; the
// applet only reads and writes them, and they take effect when the driver restarts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cpapplet/applet.h"
#include "platform/dialogs.h"
#include "platform/registry.h"

namespace tunedeck::cpapplet {

namespace {

// The paths in applet.h start below the hive, so each registry call here needs this prefix.
const std::string kRoot = "HKEY_LOCAL_MACHINE\\";

// One value's data as the 4-byte buffer of the enumeration receives it; nothing when the data
// does not fit (which ends the enumeration of that key).
std::optional<uint32_t> dwordOf(const registry::Value& v) {
    // Data that is too long gives no value, which differs from a value of 0: scanKey stops on the
    // first and passes on the second.
    if (v.dataSize() > 4) return std::nullopt;
    uint8_t bytes[4] = {};
    switch (v.type) {
    case registry::Type::Dword: return v.dword;
    case registry::Type::String: std::memcpy(bytes, v.text.c_str(), v.text.size() + 1); break;
    case registry::Type::Binary:
        if (!v.bytes.empty()) std::memcpy(bytes, v.bytes.data(), v.bytes.size());
        break;
    }
    // The bytes are joined lowest first, and bytes the data does not fill stay 0. Binary data 00
    // 08 0D gives 0xD0800. The text "5" gives 0x35, which is 53, because characters are taken as
    // raw bytes and not parsed as a number.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Enumerates a key's values in order, stopping at the first one the buffers cannot take
// (a name of 256 characters or more, data longer than 4 bytes).
template <class F>
void scanKey(const registry::Registry& reg, const std::string& key, F take) {
    // An unsuitable value ends the scan instead of being skipped, so what is read depends on the
    // order of the values. If a 5-byte value stands between LegacyAdapters and LegacyMode, the
    // first is taken and the second keeps what the caller had.
    for (const auto& nv : reg.values(key)) {
        if (nv.name.size() >= 256) return;
        auto d = dwordOf(nv.value);
        if (!d) return;
        take(nv.name, *d);
    }
}

const char* const kStartText =
    "Enable legacy mode only if your computer BIOS does not support ISA Plug'n'Play.  When legacy mode is "
    "enabled, the driver will bypass the BIOS and directly configure the Veltra MC adapters.";
const char* const kRangeText =
    "Be sure to enter a non-conflicting DPRAM base address in the range D0000-DF800 (on a 2K byte boundary) and "
    "select an IRQ for each Veltra adapter in your system.  Also you must configure the BIOS to leave a hole in "
    "the D0000-DFFFF memory range.";

} // namespace

// Only the last character changes, so index 2 turns ...\Device0 into ...\Device2. The index must
// stay a single digit.
std::string deviceKey(uint32_t index) {
    std::string key = szDevicePath;
    key.back() = static_cast<char>('0' + index);
    return key;
}

// 0x800 is the 2K step. D0800 passes and D0400 does not. DF800 is the last valid base because its
// 2K block ends at DFFFF.
bool IsValidDpramBase(uint32_t value) { return value >= 0xD0000 && value <= 0xDF800 && value % 0x800 == 0; }

// The parameters serve as defaults as well as results: a value not found in the registry leaves
// the caller's number alone. A false return therefore does not mean that nothing changed, since
// whatever was read before the missing key has already been stored.
bool ReadDriverParameters(uint32_t& count, bool& mode, std::array<LegacyAdapterSetting, 4>& settings) {
    registry::Registry reg;
    const std::string params = kRoot + szParameterPath;
    if (!reg.keyExists(params)) return false;
    scanKey(reg, params, [&](const std::string& name, uint32_t v) {
        if (name == "LegacyAdapters") count = v;
        else if (name == "LegacyMode") mode = v != 0;
    });
    // All four card keys are read whatever the adapter count says, so raising the count later
    // shows stored settings. If Device2 is missing, cards 0 and 1 have been read and the result is
    // false.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string key = kRoot + deviceKey(i);
        if (!reg.keyExists(key)) return false;
        scanKey(reg, key, [&](const std::string& name, uint32_t v) {
            if (name == "MemoryMappedBaseAddress") settings[i].MemoryMappedBaseAddress = v;
            else if (name == "InterruptNumber") settings[i].InterruptNumber = v;
        });
    }
    return true;
}

// The values are set one at a time with no rollback. After a false return, those written before
// the failure stay in the registry. Like the reader, it handles all four cards and not just the
// first count of them.
bool WriteDriverParameters(uint32_t count, bool mode, const std::array<LegacyAdapterSetting, 4>& settings) {
    registry::Registry reg;
    const std::string params = kRoot + szParameterPath;
    // The keys are opened for setting values, never created.
    if (!reg.keyExists(params)) return false;
    if (!reg.setDword(params, "LegacyAdapters", count) || !reg.setDword(params, "LegacyMode", mode ? 1u : 0u))
        return false;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string key = kRoot + deviceKey(i);
        if (!reg.keyExists(key)) return false;
        if (!reg.setDword(key, "MemoryMappedBaseAddress", settings[i].MemoryMappedBaseAddress) ||
            !reg.setDword(key, "InterruptNumber", settings[i].InterruptNumber))
            return false;
    }
    return true;
}

void VlmcPanelDlg::onAdvanced() {
    dialogs::MessageBoxRequest r;
    r.title = szVlmcPanel;
    r.text = "The Advanced Settings for this driver should only be modified if the\n"
             "driver fails to run correctly on this machine and after contacting\n"
             "Vantorq Product Support.  Support personnel will provide guidance.\n\n"
             "These changes will not take effect until the driver is restarted.\n\n"
             "Do you wish to proceed?\n";
    r.buttons = dialogs::Buttons::OKCancel;
    r.icon = dialogs::Icon::Information;
    // Any answer other than OK leaves before the dialog is built, so the registry is not read and
    // the globals stay as they are.
    if (dialogs::messageBox(r) != dialogs::Result::OK) return;
    AdvancedDlg dlg(this);
    dlg.exec();
}

// Builds the controls, connects them and only then fills them. Object names follow the pattern
// "ctl" plus the control number, which allows a control to be found by number.
AdvancedDlg::AdvancedDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Advanced Driver Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* start = new QLabel(QString::fromLatin1(kStartText), this);
    start->setWordWrap(true);
    layout->addWidget(start);
    auto* range = new QLabel(QString::fromLatin1(kRangeText), this);
    range->setWordWrap(true);
    layout->addWidget(range);

    legacy1009 = new QCheckBox(QStringLiteral("Enable Legacy Mode   "), this);
    legacy1009->setObjectName(QStringLiteral("ctl1009"));
    layout->addWidget(legacy1009);
    auto* group = new QGroupBox(QString(), this);
    auto* grid = new QGridLayout(group);
    // The label comes in as a reference to the member pointer, so the call both creates the
    // caption and stores it for EnableLegacyControls to grey out later.
    auto add = [&](int row, const char* caption, QLabel*& label, QWidget* field, int labelId) {
        label = new QLabel(QString::fromLatin1(caption), group);
        label->setObjectName(QStringLiteral("ctl%1").arg(labelId));
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
    };
    count1026 = new QComboBox(group);
    count1026->setObjectName(QStringLiteral("ctl1026"));
    card1023 = new QComboBox(group);
    card1023->setObjectName(QStringLiteral("ctl1023"));
    base1027 = new QLineEdit(group);
    base1027->setObjectName(QStringLiteral("ctl1027"));
    irq1025 = new QComboBox(group);
    irq1025->setObjectName(QStringLiteral("ctl1025"));
    add(0, "Number of Veltra MC adapters in the system:", label1030, count1026, 1030);
    add(1, "Adapter Number:", label1031, card1023, 1031);
    add(2, "DPRAM Base Address:", label1032, base1027, 1032);
    add(3, "IRQ:", label1033, irq1025, 1033);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok1029 = new QPushButton(QStringLiteral("OK"), this);
    ok1029->setObjectName(QStringLiteral("ctl1029"));
    ok1029->setDefault(true);
    apply3 = new QPushButton(QStringLiteral("Apply"), this);
    apply3->setObjectName(QStringLiteral("ctl3"));
    // Without this, Apply would become the default button when it has the focus, and Enter would
    // no longer mean OK. Cancel is treated the same way.
    apply3->setAutoDefault(false);
    cancel1028 = new QPushButton(QStringLiteral("Cancel"), this);
    cancel1028->setObjectName(QStringLiteral("ctl1028"));
    cancel1028->setAutoDefault(false);
    buttons->addWidget(ok1029);
    buttons->addWidget(apply3);
    buttons->addWidget(cancel1028);
    layout->addLayout(buttons);

    connect(apply3, &QPushButton::clicked, this, [this] { onApply(); });
    connect(ok1029, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel1028, &QPushButton::clicked, this, [this] { onCancel(); });
    // The clicked and activated signals fire for user actions only. The handlers call setChecked
    // and setCurrentIndex themselves, and a signal such as toggled or currentIndexChanged would
    // call them again from inside.
    connect(legacy1009, &QCheckBox::clicked, this, [this] { onLegacyMode(); });
    connect(card1023, &QComboBox::activated, this, [this](int) { onCardSelEndOk(); });
    connect(count1026, &QComboBox::activated, this, [this](int) { onCountSelEndOk(); });

    // The order matters: the first call fills the lists and resets the current card, and the
    // second selects entries in those lists.
    OnAdvancedInitDlg();
    ShowAdapterSettings();
}

void AdvancedDlg::OnAdvancedInitDlg() {
    Globals& g = globals();
    // The result is not needed: if a key is missing, the dialog shows what the globals already
    // hold, which is the defaults or the last edit.
    ReadDriverParameters(g.LegacyAdapters, g.LegacyMode, g.LegacyAdapterSettings);
    // The combo box has entries for 1 to 4 only. A stored count of 7 becomes 4 and selects index
    // 3.
    if (g.LegacyAdapters >= 4) g.LegacyAdapters = 4;
    EnableLegacyControls(g.LegacyMode);
    for (int i = 1; i <= 4; ++i) count1026->addItem(QString::number(i));
    count1026->setCurrentIndex(static_cast<int>(g.LegacyAdapters) - 1); // a count of 0 selects nothing
    for (int i = 1; i <= 4; ++i) card1023->addItem(QString::number(i));
    // The globals outlive the dialog, so the card chosen last time must be reset to match the
    // list's first entry.
    g.dwCurrentAdapter = 0;
    card1023->setCurrentIndex(0);
    // Five hexadecimal digits are enough for the highest valid base, DF800.
    base1027->setMaxLength(5);
    for (const auto& c : LegacyIrqChoices) irq1025->addItem(QString::fromLatin1(c.text));
    irq1025->setCurrentIndex(-1);
}

// The check box itself stays enabled, otherwise legacy mode could not be switched on again.
void AdvancedDlg::EnableLegacyControls(bool enable) {
    legacy1009->setChecked(enable);
    legacy1009->setFocus();
    for (QWidget* w : {static_cast<QWidget*>(label1030), static_cast<QWidget*>(count1026),
                       static_cast<QWidget*>(label1031), static_cast<QWidget*>(card1023),
                       static_cast<QWidget*>(label1032), static_cast<QWidget*>(base1027),
                       static_cast<QWidget*>(label1033), static_cast<QWidget*>(irq1025)})
        w->setEnabled(enable);
}

// Moves the edit fields into the globals and then makes the selected card current. When the user
// picks another card, the combo box already shows the new one while the fields still hold the old
// one's data. So the data goes to dwCurrentAdapter, and only then does that index move. Going from
// card 1 to card 3 stores into index 0 and then sets the index to 2.
bool AdvancedDlg::StoreAdapterSettings() {
    Globals& g = globals();
    const int selected = card1023->currentIndex();
    if (selected < 0) return false;
    const std::string text = base1027->text().left(19).toLatin1().toStdString();
    // Base 16 is used with or without a 0x prefix, and parsing stops at the first character that
    // is not a digit. Empty text gives 0, which the range check rejects.
    const auto value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    if (IsValidDpramBase(value)) {
        LegacyAdapterSetting& s = g.LegacyAdapterSettings[g.dwCurrentAdapter];
        s.MemoryMappedBaseAddress = value;
        // With no IRQ selected, the card keeps the number it had.
        if (const int irq = irq1025->currentIndex(); irq >= 0)
            s.InterruptNumber = LegacyIrqChoices[static_cast<size_t>(irq)].value;
        g.dwCurrentAdapter = static_cast<uint32_t>(selected);
        card1023->setCurrentIndex(selected);
        return true;
    }
    // The combo box goes back to the card being edited, so the selection and the rejected text
    // still belong together while the user corrects it.
    card1023->setCurrentIndex(static_cast<int>(g.dwCurrentAdapter));
    dialogs::beep(); // 500 Hz for 250 ms
    char msg[64];
    std::snprintf(msg, sizeof msg, "Invalid base address: \"0x%X\"\n", value);
    dialogs::MessageBoxRequest r;
    r.title = "Error";
    r.text = msg;
    r.buttons = dialogs::Buttons::OK;
    dialogs::messageBox(r);
    base1027->setFocus();
    return false;
}

void AdvancedDlg::ShowAdapterSettings() {
    Globals& g = globals();
    const LegacyAdapterSetting& s = g.LegacyAdapterSettings[g.dwCurrentAdapter];
    card1023->setCurrentIndex(static_cast<int>(g.dwCurrentAdapter));
    char text[16];
    // Written in hexadecimal without a prefix, the form StoreAdapterSettings parses: 0xD0800
    // appears as d0800 and reads back as the same number.
    std::snprintf(text, sizeof text, "%x", s.MemoryMappedBaseAddress);
    base1027->setText(QString::fromLatin1(text));
    std::snprintf(text, sizeof text, "%d", static_cast<int>(s.InterruptNumber));
    const int at = irq1025->findText(QString::fromLatin1(text), Qt::MatchExactly);
    if (at >= 0) irq1025->setCurrentIndex(at);
}

// Shared by Apply and OK. Nothing reaches the registry unless the card on display passes the
// address check. That check has already told the user about a bad address, so the early return is
// silent.
void AdvancedDlg::storeAndWrite(bool end) {
    Globals& g = globals();
    if (!StoreAdapterSettings()) return;
    if (!WriteDriverParameters(g.LegacyAdapters, g.LegacyMode, g.LegacyAdapterSettings)) {
        // A failed write is told, and OK keeps the dialog open so nothing is lost unseen.
        dialogs::MessageBoxRequest r;
        r.title = szVlmcPanel;
        r.text = "Unable to save the driver settings in the registry.";
        r.buttons = dialogs::Buttons::OK;
        r.icon = dialogs::Icon::Exclamation;
        dialogs::messageBox(r);
        return;
    }
    // The result code is the OK button's control number, not QDialog::Accepted.
    if (end) done(1029);
}

void AdvancedDlg::onApply() { storeAndWrite(false); }
void AdvancedDlg::onOk() { storeAndWrite(true); }

// Qt has already flipped the box when this runs. The stored flag is flipped too and then written
// back to the box, which keeps the two in step. The registry changes only at Apply or OK.
void AdvancedDlg::onLegacyMode() {
    Globals& g = globals();
    g.LegacyMode = !g.LegacyMode;
    EnableLegacyControls(g.LegacyMode);
}

// The old card must be stored before the new one is shown, because showing overwrites the fields.
// If the address is invalid, the fields are left for correction.
void AdvancedDlg::onCardSelEndOk() {
    if (StoreAdapterSettings()) ShowAdapterSettings();
}

void AdvancedDlg::onCountSelEndOk() {
    // Index 0 stands for one adapter, hence the + 1. The new count stays in memory until Apply or
    // OK.
    if (const int at = count1026->currentIndex(); at >= 0) globals().LegacyAdapters = static_cast<uint32_t>(at) + 1;
}

// done() is called directly because reject() is overridden to do nothing. Edits already moved into
// the globals are not undone here; the next opening reads the registry over them.
void AdvancedDlg::onCancel() { done(1028); }

void AdvancedDlg::reject() {}

// Ignoring the event disables the window's close button, so the dialog ends only through done(),
// from OK or Cancel.
void AdvancedDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

} // namespace tunedeck::cpapplet
