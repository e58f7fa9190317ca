/*
 * Moves the program's settings between the settings file and the shared globals. LoadSettings
 * first sets connection defaults, then reads key by key through Reader, which tells a missing
 * value from a rejected number and collects the rejected keys for the caller. SaveSettings edits
 * the document already on disk instead of building a new one, so keys it does not write stay in
 * the file. The motor choice travels separately, as a MotorMenu of flags passed in by the caller
 * and stored as one index.
 */
#include "app/settings.h"

#include "app/mdl_main.h"
#include "comm/globals.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/vbrt.h"

#include <optional>

namespace tunedeck::configurator::TD3Routines {

namespace {

// Reads one key of the loaded document: an empty value counts as missing.
class Reader {
public:
    // Holds only a reference, so the document must outlive the reader.
    explicit Reader(const profile::Document& doc) : doc_(doc) {}

    std::optional<std::string> text(const std::string& key) const {
        auto v = doc_.get(kSettingsSection, key);
        // An empty value is treated like an absent key, so a setting saved as an empty string
        // takes its default, if it has one, on the next load.
        if (!v || v->empty()) return std::nullopt;
        return v;
    }
    // A 16-bit number; nullopt when missing or rejected (recorded).
    std::optional<int16_t> i16(const std::string& key) {
        auto v = text(key);
        if (!v) return std::nullopt;
        auto n = vbrt::tryCInt(vbrt::Val(*v));
        if (!n) errors.push_back({key});
        return n;
    }
    std::optional<int32_t> i32(const std::string& key) {
        auto v = text(key);
        if (!v) return std::nullopt;
        auto n = vbrt::tryCLng(vbrt::Val(*v));
        if (!n) errors.push_back({key});
        return n;
    }
    // There are three outcomes: a good number is stored, a missing key takes the default if one is
    // given, and a rejected number leaves var as it was and records the key. The default is not
    // applied to a rejected number.
    void read(const std::string& key, int16_t& var, std::optional<int16_t> missing = {}) {
        // The text is looked up first because i16 returns nullopt both for a missing key and for a
        // rejected number, and only the missing one may take the default.
        auto v = text(key);
        if (!v) {
            if (missing) var = *missing;
            return;
        }
        if (auto n = i16(key)) var = *n;
    }
    void read(const std::string& key, int32_t& var, std::optional<int32_t> missing = {}) {
        auto v = text(key);
        if (!v) {
            if (missing) var = *missing;
            return;
        }
        if (auto n = i32(key)) var = *n;
    }
    void read(const std::string& key, std::string& var, std::optional<std::string> missing = {}) {
        if (auto v = text(key))
            var = *v;
        else if (missing)
            var = *missing;
    }

    std::vector<SettingsError> errors;

private:
    const profile::Document& doc_;
};

// Takes a double so that one helper serves the 16-bit and 32-bit settings; a double holds all of
// these exactly.
std::string num(double v) { return vbrt::Str(v); }

} // namespace

bool IsDriveAccessCode(std::string_view code) {
    auto in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
    // The length is tested first, so the indexes up to 4 are in range. "AB123" passes, while
    // "ab123" and "AB12" fail.
    return code.size() == 5 && in(code[0], 'A', 'Z') && in(code[1], 'A', 'Z') && in(code[2], '0', '9') &&
           in(code[3], '0', '9') && in(code[4], '0', '9');
}

std::filesystem::path SettingsFile() { return paths::configDir() / kSettingsFileName; }

// Returns the keys whose numbers were rejected; an empty result means that no number was rejected,
// not that every key was present.
std::vector<SettingsError> LoadSettings(MotorMenu& motorMenu) {
    auto& g = globals();
    // These values also stand when a stored number is rejected, since Reader then leaves the
    // variable alone.
    g.gComPort = 1;
    g.gBaudRate = 9600;
    g.gCommMode = kOnLine;
    g.gParity = "N";
    g.gDataBits = 8;
    g.gStopBits = 1;

    std::string bytes;
    profile::readFile(SettingsFile(), bytes);
    const profile::Document doc = profile::Document::parse(bytes);
    Reader r(doc);

    r.read("Com Port", g.gComPort, int16_t{1});
    r.read("Com Active", g.gComActive);
    (void)r.text("Com Setup");  // read, no effect
    r.read("BaudRate", g.gBaudRate, 9600);

    int32_t com1 = 9600;
    r.read("COM1BaudRate", com1, 9600);
    // All slots start with the COM1 rate, but a missing key for ports 2 to 4 sets 9600. With COM1
    // at 19200, a missing COM3 rate gives 9600 in slot 2, while a rejected one leaves 19200 there.
    g.gComBaudRates.fill(com1);
    g.gComBaudRates[0] = com1;
    for (int n = 2; n <= 4; ++n) r.read("COM" + std::to_string(n) + "BaudRate", g.gComBaudRates[n - 1], 9600);

    r.read("Device Table File", g.gDeviceTableFile);

    const std::string cadenzo = mdlMain::GetRegistryString("Install Directory", "Software\\Vantorq\\Cadenzo");
    // The program name is appended only to a directory found in the registry; the fallback is
    // already a full path.
    g.gCadenzoPath = cadenzo.empty() ? "c:\\program files\\vqtg motion suite\\cadenzo\\cadenzo.exe"
                                     : cadenzo + "\\cadenzo.exe";

    // Zero does not switch the mode back, as on-line was set at the top. Demo mode is read after
    // this, so it wins when both keys are nonzero.
    if (r.text("Local mode")) {
        if (auto n = r.i16("Local mode"); n && *n != 0) g.gCommMode = kOffLine;
    }
    if (r.text("Demo mode")) {
        if (auto n = r.i16("Demo mode"); n && *n != 0) g.gCommMode = kDemo;
    }

    r.read("No 123", g.gNoStartupWizard);
    r.read("Scope Maximum", g.gScopeMax, std::string("100"));
    r.read("Scope Minimum", g.gScopeMin, std::string("0"));
    r.read("Stop Motion After Rec", g.gStopMotionAfterRec, int16_t{0});
    r.read("Controller Type", g.gControllerType, int16_t{0});
    r.read("Amplifier Type", g.gAmplifierType, int16_t{2});
    r.read("Motor Type", g.gMotorType, int16_t{0});
    r.read("Feedback Type", g.gFeedbackType, int16_t{0});
    r.read("Network Detection", g.gNetworkDetection, int16_t{0});
    r.read("Drive Version", g.gDriveFamily, int16_t{0});
    r.read("ForeColor", g.gTermForeColor);
    r.read("BackColor", g.gTermBackColor);
    // Equal colours would make the terminal text invisible, so both are replaced, giving white on
    // black.
    if (g.gTermBackColor == g.gTermForeColor) {
        g.gTermForeColor = 0xFFFFFF;
        g.gTermBackColor = 0;
    }

    r.read("FontName", g.gTermFontName, std::string("Courier"));
    r.read("FontSize", g.gTermFontSize, 10);
    // A stored zero or negative size parses as a valid number, so it has to be caught here.
    if (g.gTermFontSize <= 0) g.gTermFontSize = 10;
    r.read("FontBold", g.gTermFontBold);
    r.read("FontItalic", g.gTermFontItalic);
    for (int n = 1; n <= 12; ++n) {
        r.read("F" + std::to_string(n), g.gFKeyText[n]);
        r.read("F" + std::to_string(n) + "Label", g.gFKeyLabel[n]);
    }
    // Slots 1 to 12 hold the plain function keys and 13 to 24 the Ctrl ones, so Ctrl-F3 is slot
    // 15. SaveSettings uses the same offset.
    for (int n = 1; n <= 12; ++n) {
        r.read("Ctrl-F" + std::to_string(n), g.gFKeyText[n + 12]);
        r.read("Ctrl-F" + std::to_string(n) + "Label", g.gFKeyLabel[n + 12]);
    }

    r.read("Company Name", g.gCompanyName, std::string("Vantorq"));
    r.read("Company Letter", g.gCompanyLetter, std::string());
    r.read("Product Name", g.gProductName, std::string("VELTRA"));
    r.read("Caption String", g.gCaptionString, std::string("VELTRA TUNEDECK"));
    r.read("Amplifier Model", g.gAmplifierModel, std::string("V"));
    r.read("Company Logo", g.gCompanyLogo, std::string("DUMMY.BMP"));
    r.read("TD About Logo", g.gAboutLogo, std::string("DUMMY.BMP"));
    r.read("Company About Logo", g.gCompanyAboutLogo, std::string("DUMMY.BMP"));
    r.read("Help File", g.gHelpFile, std::string("VELTRA.HLP"));
    // The drive access code is read only, as the branding keys are; a value that is not two
    // capitals and three digits would only lock the Bode page, so the default stands then.
    g.gDriveAccessCode = "QZ742";
    if (auto code = r.text("Drive Access Code"); code && IsDriveAccessCode(*code)) g.gDriveAccessCode = *code;

    // Item 1 is the default. It is cleared before the stored item is set, so a stored 1 ends up
    // checked; a missing, rejected or out-of-range index leaves the default standing.
    motorMenu[1] = true;
    if (r.text("Motor Index")) {
        if (auto n = r.i16("Motor Index"); n && *n >= 0 && *n <= 8) {
            motorMenu[1] = false;
            motorMenu[*n] = true;
        }
    }
    r.read("Show Serial Information", g.gShowSerialInfo, int16_t{0});
    return r.errors;
}

profile::Status SaveSettings(const MotorMenu& motorMenu) {
    const auto& g = globals();
    const auto file = SettingsFile();
    std::string bytes;
    // The present file is read first so that its other keys, such as the branding and the access
    // code, survive the save. If reading fails, nothing is written, since a save from an empty
    // document would drop them.
    if (auto st = profile::readFile(file, bytes); !st) return st;
    profile::Document doc = profile::Document::parse(bytes);
    profile::Status status;
    auto put = [&](const std::string& key, const std::string& value) {
        // Only the first failure is kept. The remaining keys are still set in memory, but the
        // check before the write then leaves the file untouched.
        if (auto st = doc.set(kSettingsSection, key, value); !st && status) status = st;
    };
    put("Com Port", num(g.gComPort));
    put("Com Active", num(g.gComActive));
    put("BaudRate", num(g.gBaudRate));
    for (int n = 1; n <= 4; ++n) put("COM" + std::to_string(n) + "BaudRate", num(g.gComBaudRates[n - 1]));
    put("Device Table File", g.gDeviceTableFile);
    put("VELTRA MC Editor", g.gCadenzoPath);
    // One mode is spread over two keys, of which at most one is "1"; on-line is stored as "0" in
    // both.
    put("Local mode", g.gCommMode == kOffLine ? "1" : "0");
    put("Demo mode", g.gCommMode == kDemo ? "1" : "0");
    put("No 123", num(g.gNoStartupWizard));
    put("Scope Maximum", g.gScopeMax);
    put("Scope Minimum", g.gScopeMin);
    put("Stop Motion After Rec", num(g.gStopMotionAfterRec));
    put("Controller Type", num(g.gControllerType));
    put("Amplifier Type", num(g.gAmplifierType));
    put("Motor Type", num(g.gMotorType));
    put("Feedback Type", num(g.gFeedbackType));
    put("Network Detection", num(g.gNetworkDetection));
    put("Drive Version", num(g.gDriveFamily));
    put("ForeColor", num(g.gTermForeColor));
    put("BackColor", num(g.gTermBackColor));
    put("FontName", g.gTermFontName);
    put("FontSize", num(g.gTermFontSize));
    put("FontBold", num(g.gTermFontBold));
    put("FontItalic", num(g.gTermFontItalic));
    for (int n = 1; n <= 12; ++n) {
        put("F" + std::to_string(n), g.gFKeyText[n]);
        put("F" + std::to_string(n) + "Label", g.gFKeyLabel[n]);
    }
    for (int n = 1; n <= 12; ++n) {
        put("Ctrl-F" + std::to_string(n), g.gFKeyText[n + 12]);
        put("Ctrl-F" + std::to_string(n) + "Label", g.gFKeyLabel[n + 12]);
    }
    int motor = 0;
    // The last checked item wins, so flags at 2 and 5 store 5; with none checked, 0 is stored.
    for (int i = 0; i <= 8; ++i)
        if (motorMenu[i]) motor = i;
    put("Motor Index", num(motor));
    put("Show Serial Information", num(g.gShowSerialInfo));
    if (!status) return status;
    // Everything up to here changed only the document in memory; this is the one step that touches
    // the file.
    return profile::writeFileAtomic(file, doc.serialize());
}

// Tells the user about a failure with the path and the system's message, and still returns the
// result so the caller can decide whether to go on.
bool SaveSettingsOrSay(const MotorMenu& motorMenu, const std::string& title) {
    const profile::Status st = SaveSettings(motorMenu);
    if (!st)
        dialogs::messageBox("Unable to save the settings to " + SettingsFile().string() + ": " + st.error.message() + ".",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, title);
    return static_cast<bool>(st);
}

} // namespace tunedeck::configurator::TD3Routines
