// Drive identification, firmware version, current ratings and the unit factors of SERCOS
// drive variables.
#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "detail.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator {

using namespace detail;

namespace {

// Moves a version one step along the table, so 320 becomes 330; a version not listed, such as 121,
// becomes 350. It must run once per reading: a second pass would carry 200 past 201 to 210.
float remapFirmware(float v) {
    const int n = static_cast<int>(v);
    switch (n) {
    case 200: return 201;
    case 201: return 210;
    case 210: return 211;
    case 211: return 310;
    case 310: return 320;
    case 320:
    case 321: return 330;
    case 340: case 341: case 342: case 343: case 344: case 345: return 340;
    default: return 350;
    }
}

// Goes by gAmplifierType as it stands at the moment of the call.
float fallbackVersion() { return G().gAmplifierType == 1 ? 121.0f : 350.0f; }

// "d.d.d...": the version times 100; a word whose three places are not all digits is no
// version (never version 0).
bool dottedVersion(const std::string& word, float& version) {
    const auto v = CommReplies::ParseFirmwareVersion(word);
    if (!v) return false;
    version = static_cast<float>(*v);
    return true;
}

// A number the drive or controller answered, rounded; `otherwise` for a malformed reply.
int32_t roundedLong(const std::string& text, int32_t otherwise) {
    return CommReplies::ParseRoundedNumber(text).value_or(otherwise);
}

void readMotorType() {
    std::string value;
    int16_t e = kCommOk;
    CommLibrary::GetValue("MOTORTYPE", value, e, 0);
    if (e != kCommOk) {
        G().gMotorType = 0;
        return;
    }
    const auto n = CommReplies::ParseNumber(value);
    // An empty optional equals neither 1.0 nor 2.0, so an unreadable answer gives 0 just as an
    // unknown type does.
    G().gMotorType = n == 1.0 ? 1 : n == 2.0 ? 2 : 0;
}

void selectHelpFile() {
    if (G().hooks.selectHelpFile) G().hooks.selectHelpFile();
}

void identifySercos() {
    auto& g = G();
    int16_t e = kCommOk;
    g.gAmplifierType = 2;
    std::string ver;
    CommLibrary::GetControllerValue("?VER", ver, e, 0);
    // This has to be settled before the reads below: ReadCurrentRatings and GetValue both choose
    // their road by gControllerType. A failed query leaves ver empty and so selects kSercosDrive.
    g.gControllerType = vbrt::InStr(vbrt::UCase(ver), "VLSC") ? kVlscAxis : kSercosDrive;

    std::string idn30;
    e = kCommOk;
    CommLibrary::GetIDNString(30, 7, idn30, e, 0);
    g.gSercosDriveType = vbrt::InStr(vbrt::UCase(idn30), "NANO") ? 5 : 6;

    selectHelpFile();
    // The ratings feed ScaleFactorTable, which GetValue consults from here on.
    TD3Routines::ReadCurrentRatings();
    readMotorType();

    std::string text;
    e = kCommOk;
    CommLibrary::GetIDNValue(32835, 7, text, e, 0);
    // A reply that is no number leaves the value as a failed read does.
    if (auto n = CommReplies::ParseRoundedNumber(text); e == kCommOk && n) {
        // Clears the low 13 bits, so that only the upper part of the code decides: 0x4005 becomes
        // 0x4000 and gives 2, 0x2001 gives 1, and 0x6000 matches neither and gives 0.
        int32_t code = *n & ~int32_t{0x1FFF};
        g.gFeedbackType = code == 0x4000 ? 2 : code == 0x2000 ? 1 : 0;
    }
    e = kCommOk;
    CommLibrary::GetIDNValue(32805, 7, text, e, 0);
    // The flag is -1 for yes and 0 for no. After a failed read it keeps its former value.
    if (auto n = CommReplies::ParseRoundedNumber(text); e == kCommOk && n) g.gEndatEncoder = *n == 9 ? -1 : 0;

    e = kCommOk;
    CommLibrary::GetIDNString(30, 7, text, e, 0);
    if (e != kCommOk) {
        g.gFirmwareVersion = 350;
        return;
    }
    // Takes the first word; without a space find returns npos and substr keeps the whole text.
    std::string word = text.substr(0, text.find(' '));
    float v = 0;
    if (!dottedVersion(word, v)) {
        g.gFirmwareVersion = 350;
        return;
    }
    g.gFirmwareVersion = v;
    // Index 5 is the character right after a version such as "3.2.0". An "A" there raises the
    // version to 350, but only when the command line also contains gOrbeltWord.
    if (word.size() >= 6 && vbrt::UCase(word.substr(5, 1)) == "A" &&
        vbrt::InStr(g.gCommandLine, g.gOrbeltWord) > 0)
        g.gFirmwareVersion = 350;
}

// What the program's log says of a drive that did not answer VER: no box (identification
// shows none), but the reason, and that the screens stay as they were for its family.
void noteUnanswered(int16_t err) {
    const auto& g = G();
    const char* why = err == kCommTimeOut       ? "no echo"
                      : err == kCommTimeOutPart ? "only part of its echo"
                      : err == kCommDeviceError ? "an error message"
                                                : "an echo other than VER";
    // 1 to 4 are the families identifySerial assigns; any other value means that no drive has been
    // identified yet.
    std::string kept = g.gDriveFamily >= 1 && g.gDriveFamily <= 4
                           ? "it is still taken for the family " + std::to_string(g.gDriveFamily) + " drive identified before"
                           : "its family is not known";
    logLine("the drive on COM" + std::to_string(g.Comm1.commPort()) + " was not identified: VER got " + why + "; " + kept);
}

void identifySerial() {
    auto& g = G();
    selectHelpFile();
    g.gSercosDriveType = 6;
    // Answers the drive still owes to lines sent before (the prompt a terminal asked for as
    // it opened and closed before it came) would be read as the echo of VER, and the drive
    // taken for the one identified before: they are read to their end first.
    awaitOwedAnswers();
    int16_t e = kCommOk;
    // The prompt is not awaited here because the lines of the VER answer come first and are read
    // one by one below.
    CommLibrary::SendCommandNoPrompt("VER", e, 0);
    if (e != kCommOk) noteUnanswered(e);
    if (e == kCommOk) {
        std::string line[5];
        int16_t le = kCommOk;
        CommLibrary::SerialLineInput(line[1], 2, le, 0);
        CommLibrary::SerialLineInput(line[2], 2, le, 0);
        // Family 1 shows in the first two lines already, so the rest of its answer is thrown away
        // instead of being read.
        if (contains(line[2], "RXL") || contains(line[1], "Slim")) {
            g.gDriveFamily = 1;
            g.gFirmwareVersion = 350;
            g.gAmplifierType = 2;
            CommLibrary::FlushSerialInput();
        } else {
            CommLibrary::SerialLineInput(line[3], 2, le, 0);
            CommLibrary::SerialLineInput(line[4], 2, le, 0);
            // The order of these tests decides: a fourth line with both "Nano" and "RX" in it
            // means family 2, not 3. Families 3 and 4 get their amplifier type later, from the
            // firmware version.
            if (contains(line[4], "Nano") || contains(line[1], "NQ")) {
                g.gDriveFamily = 2;
                g.gAmplifierType = 2;
            } else if (line[1] == "Digital Servo Drive " || contains(line[1], "820") ||
                       contains(line[4], "RX")) {
                g.gDriveFamily = 3;
            } else if (contains(line[1], " V")) {
                g.gDriveFamily = 4;
            } else {
                g.gDriveFamily = 3;
            }
            g.gDeviceNetOption = contains(vbrt::UCase(line[4]), "DEVICENET") ? -1 : 0;
        }
    }
    // Reads and drops up to four further lines with a short wait, so that late parts of the VER
    // answer are gone before the flush and cannot mix with the reply to the next command.
    for (int i = 0; i < 4; ++i) {
        std::string more;
        int16_t le = kCommOk;
        CommLibrary::SerialLineInput(more, 1, le, 0);
    }
    CommLibrary::FlushSerialInput();
    e = kCommOk;
    // SendCommand and GetValue wait for the echo of what they send, so this comes before the
    // queries below.
    CommLibrary::SendCommand("echo 1", e, 0);

    g.gControllerType = kSerialDrive;
    // Needs gDriveFamily from above, because the version of a family 2 drive is remapped in there.
    TD3Routines::GetFirmwareVersion(g.gFirmwareVersion);

    const bool family12 = g.gDriveFamily == 1 || g.gDriveFamily == 2;
    if (g.gFirmwareVersion >= 210 || g.gDriveFamily == 1) {
        g.gAmplifierType = 2;
        if (!family12)
            readMotorType();
        else
            g.gMotorType = 0;
    } else {
        g.gAmplifierType = 1;
        g.gMotorType = 0;
    }
    if (!family12) {
        std::string enc;
        e = kCommOk;
        CommLibrary::GetValue("MENCTYPE", enc, e, 0);
        // A type that is no number is no EnDat encoder.
        g.gEndatEncoder = CommReplies::ParseVariableValue(vbrt::TrimAtNul(enc)) == 9.0 ? -1 : 0;
    }
    std::string fb;
    e = kCommOk;
    CommLibrary::GetValue("VER 1", fb, e, 0);
    fb = vbrt::UCase(fb);
    // These words are tested before "ENCODER", so an answer that names both, such as "SINE
    // ENCODER", gives 2 and not 1. An empty answer gives 0.
    if (contains(fb, "SINE") || contains(fb, "ENDAT") || contains(fb, "HIPERFACE"))
        g.gFeedbackType = 2;
    else if (contains(fb, "ENCODER"))
        g.gFeedbackType = 1;
    else
        g.gFeedbackType = 0;
}

} // namespace

void TD3Routines::IdentifyDrive() {
    auto& g = G();
    if (g.gCommMode != kOnLine) {
        // Off line a version that is already set stays; only 0 is replaced by the default for the
        // amplifier type.
        if (g.gFirmwareVersion == 0) g.gFirmwareVersion = g.gAmplifierType == 1 ? 121 : 350;
    } else if (isSercosAxis()) {
        identifySercos();
        // The drive family belongs to serial drives: a family left over from a serial drive
        // identified earlier says nothing about this SERCOS drive's firmware.
        return;
    } else {
        identifySerial();
    }
    // Comes last so that it overrides whatever GetFirmwareVersion made of a family 1 drive's
    // answer; it applies off line as well.
    if (g.gDriveFamily == 1) g.gFirmwareVersion = 350;
}

void TD3Routines::GetFirmwareVersion(float& version) {
    auto& g = G();
    if (g.gCommMode != kOnLine) {
        version = fallbackVersion();
        return;
    }
    std::string text;
    int16_t e = kCommOk;
    CommLibrary::GetValue("VER 2", text, e, 0);
    if (e != kCommOk) {
        version = fallbackVersion();
        return;
    }
    text = vbrt::UCase(vbrt::RTrim(text));
    float v = 0;
    if (!dottedVersion(text, v)) {
        version = fallbackVersion();
        return;
    }
    version = v;
    // "3.2.0" has five characters and keeps its version of 320. "3.2.0A" goes through
    // remapFirmware and becomes 330; for family 2 any sixth character is enough.
    if (text.size() < 6) return;
    if (text[5] == 'A' || g.gDriveFamily == 2) version = remapFirmware(version);
}

void TD3Routines::ReadCurrentRatings() {
    auto& g = G();
    // Off line only ratings still at 0 get a default, so values set earlier survive.
    if (g.gCommMode != kOnLine) {
        if (g.gMotorPeakCurrent == 0) g.gMotorPeakCurrent = 6000;
        if (g.gMotorContCurrent == 0) g.gMotorContCurrent = 3000;
        if (g.gDrivePeakCurrent == 0) g.gDrivePeakCurrent = 6000;
        return;
    }
    struct Rating {
        const char* query;
        int32_t idn;
        int32_t Globals::*field;
        int32_t otherwise;
    };
    const Rating ratings[] = {
        {"?MIPEAK", 109, &Globals::gMotorPeakCurrent, 6000},
        {"?MICONT", 111, &Globals::gMotorContCurrent, 3000},
        {"?DIPEAK", 110, &Globals::gDrivePeakCurrent, 6000},
    };
    for (const auto& r : ratings) {
        std::string text;
        int16_t e = kCommOk;
        if (g.gControllerType == kVlscAxis)
            GetControllerText(r.query, text, e, 0);
        else
            CommLibrary::GetIDNValue(r.idn, 7, text, e, 0);
        // A failed read or an answer that is no number gives the default of that rating. An answer
        // of 0 is kept, and ScaleFactorTable copes with it.
        g.*(r.field) = e == kCommOk ? roundedLong(text, r.otherwise) : r.otherwise;
    }
}

// ---------------------------------------------------------------------------------------

std::array<TD3Routines::ScaleFactorRow, 17> TD3Routines::ScaleFactorTable() {
    auto& g = G();
    // A rating of 0 leaves its rows at factor 0 (values pass unscaled), never infinity.
    auto ratio = [](int32_t a, int32_t b) -> float {
        return b == 0 ? 0.0f : static_cast<float>(static_cast<double>(a) / static_cast<double>(b));
    };
    const float i = ratio(g.gDrivePeakCurrent, g.gMotorPeakCurrent);
    // With a drive peak of 6000 and a continuous motor current of 3000 the factor is 2, so
    // ILIM=1.5 is sent as 3.
    const float cont = ratio(g.gDrivePeakCurrent, g.gMotorContCurrent);
    // MSPEED and DEC are scaled only for kSercosDrive. For other types their rows stay in the
    // table with an empty name, which GetScaleFactor skips, so the count remains 17.
    const bool sercos = g.gControllerType == kSercosDrive;
    return {{
        {"I", i},
        {"ILIM", cont},
        {"MIPEAK", 100},
        {"DIPEAK", 100},
        {"MICONT", 100},
        {"DICONT", 100},
        {sercos ? "MSPEED" : "", sercos ? 10000.0f : 0.0f},
        {"ICONT", cont},
        {"MENCRES", 4},
        {"RDRES", 1},
        {"XENCRES", 4},
        {sercos ? "DEC" : "", sercos ? -1.0f : 0.0f},
        {"IFRIC", cont},
        {"IGRAV", cont},
        {"ENCOUT", 4},
        {"ILIM2", cont},
        {"DECSTOP", 1000},
    }};
}

double TD3Routines::GetScaleFactor(const std::string& name) {
    // 0 tells callers to pass the value unconverted; it is not a factor to multiply or divide by.
    // The table is built anew on each call, so changed ratings take effect at once, and names must
    // match exactly.
    if (G().gControllerType == kVlscAxis) return 0;
    for (const auto& row : ScaleFactorTable())
        if (!row.Name.empty() && row.Name == name) return row.Factor;
    return 0;
}

} // namespace tunedeck::configurator
