/*
 * Brings the program up from its command line. StartUp fills the shared globals and initializes
 * the device API, settles the Sweeplot folder, then picks a start mode and tries a controller
 * connection when the line holds an IP: descriptor. Results travel through globals(), not return
 * values, and the only failure StartUp reports is an API that does not initialize. A connection
 * that fails or finds an unsuitable device puts gStartMode back to 0, and start-up goes on. API
 * entries are pointers that may be null, so each is tested before use.
 */
#include "app/mdl_main.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/vbrt.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tunedeck::configurator::mdlMain {

namespace {
bool gTerminated = false;

const VqApi& api() { return vqApi(); }

// Stops at the first NUL or after 100 bytes, the size of the reply buffers, so a reply that fills
// its buffer without a terminator is not read past the end.
std::string replyText(const char* buf) { return std::string(buf, strnlen(buf, 100)); }
} // namespace

const BusySettings& busySettings() {
    static const BusySettings s;
    return s;
}

// The marker is found in any letter case, but the text is cut from the original line, so "ip:ctl
// /debug" gives "ip:ctl". A slash ends the descriptor only when no space follows it:
// "ip:ctl/debug" also gives "ip:ctl". An empty result means there was no marker.
std::string IpDescriptor(const std::string& commandLine) {
    const std::string upper = vbrt::UCase(commandLine);
    const size_t p = upper.find("IP:");
    if (p == std::string::npos) return {};
    size_t end = commandLine.find(' ', p + 3);
    if (end == std::string::npos) end = commandLine.find('/', p + 3);
    if (end == std::string::npos) end = commandLine.size();
    return vbrt::Trim(commandLine.substr(p, end - p));
}

// An IP: marker wins over DEBUG, so "ip:ctl debug" gives 1 and "debug" alone gives 2.
int16_t StartModeOf(const std::string& commandLine) {
    const std::string upper = vbrt::UCase(commandLine);
    if (upper.find("IP:") != std::string::npos) return 1;
    return upper.find("DEBUG") != std::string::npos ? 2 : 0;
}

void TerminateApi() {
    if (gTerminated) return;
    // Set before the entry is tested, so apiTerminated() turns true even when VQTerminate is
    // absent, and a repeated call returns at once.
    gTerminated = true;
    if (api().VQTerminate) api().VQTerminate();
}
bool apiTerminated() { return gTerminated; }
void resetTerminateFlag() { gTerminated = false; }

bool InitGlobals() {
    auto& g = globals();
    // The working folder: relative file names (parameter files, the default device table)
    // land in the program's data folder.
    std::error_code ec;
    // With the error_code overload a folder that cannot be entered does not throw; start-up goes
    // on in the folder it had.
    std::filesystem::current_path(paths::dataDir(), ec);

    g.gCr = "\r";
    g.gLf = "\n";
    g.gCrLf = "\r\n";
    g.gEsc = "\x1b";
    g.gBel = "\a";
    g.gQuote = "\"";
    g.gSpace = " ";
    g.gEqualSign = "=";
    g.gComma = ",";
    g.gLinPolePitch = "16";
    g.gLinPolesPerRev = "2";
    g.gLinLinesPerMm = "50";
    g.gLinMultiplier = "1";
    g.gLinKe = ".85";
    g.gLinVelInPerSec = "20";
    g.gLinGs = "1";
    g.gParamFileName = "SAMPLE";
    g.gEditorDocName = "<none>";
    g.gCsvFileName = "SAMPLE.CSV";
    g.gScopeMax = "100";
    g.gScopeMin = "0";
    g.gScopeRate = 2;
    g.gScopeSamples = 2;
    g.gScopeChanA = 5;
    g.gScopeChanB = 4;
    g.gScopeChanC = 0;
    g.gScopeAutoScale = 1;
    g.gScopeTrigger = 1;
    g.gScopeTrigSlope = 0;
    g.gScopeTrigBit = 1;
    g.gScopePreTrig = 0;
    g.gScopeTrigLevel = 1;
    g.gTuneDir = 0;
    g.gTestCmdType = 2;
    g.gTestTorque = 50;
    g.gTorqueDirPlus = 1;
    g.gJogSpeed = 100;
    g.gJogTime = 0;
    g.gJogDirPlus = 1;
    g.gStepV1 = 200;
    g.gStepV2 = -200;
    g.gStepT1 = 100;
    g.gStepT2 = 100;
    g.gMoveVelocity = 100;
    g.gMoveCounts = 4096.0;
    g.gMoveType = 0;
    g.gCompMode = 2;
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    g.gControllerOpmode = 1;
    g.gWizardActive = g.gVlmcOpen = g.gIoOpen = g.gCmdInputOpen = g.gEndatEncoder = 0;
    g.gTerminalOpen = g.gSerialAddress = g.gComActive = g.gDetectNetwork = 0;
    g.gNetworkDetection = g.gDeviceExplorerOpen = 0;
    g.gOrbeltWord = "ORBELT";
    g.gFKeyText.fill({});
    g.gFKeyLabel.fill({});
    (void)busySettings();

    // A missing entry counts as a failure, just like a nonzero result.
    const bool ok = api().VQInitialize && api().VQInitialize() == 0;
    if (!ok) {
        const std::string cr = "\r";
        dialogs::messageBox(
            "TUNEDECK was unable to initialize the Vantorq API." + cr + cr +
                "The Vantorq API is a library of software routines that" + cr +
                "is installed on your PC when TUNEDECK is installed.  It is" + cr +
                "essential for the operation of TUNEDECK." + cr + cr +
                "Please attempt to restart TUNEDECK, and if this problem" + cr +
                "persists, contact Vantorq for help.",
            dialogs::Buttons::OK, dialogs::Icon::None, "Unable to Initialize Vantorq API");
        TerminateApi();
        return false;
    }
    g.gCurrentDevice = 0;
    g.gDeviceExplorerOpen = 0;
    g.gMfbdirTable = {0, 6, 1, 7, 4, 2, 5, 3, 0};
    return true;
}

// A missing value, one longer than 254 characters and a registry exception all come back as empty
// text, which FindSweeplot takes as "not set". An overlong value is dropped whole, not shortened.
std::string GetRegistryString(const std::string& valueName, const std::string& keyPath) {
    try {
        registry::Registry reg;
        auto v = reg.getString("HKEY_LOCAL_MACHINE\\" + keyPath, valueName);
        if (!v || v->size() > 254) return {};
        return vbrt::TrimAtNul(*v);
    } catch (const std::exception&) {
        return {};
    }
}

void FindSweeplot() {
    auto& g = globals();
    // The frequency-response plot is a window of the program, so it is always there; the
    // registered folder, when one is set, still receives the result files, else a folder
    // of the program's data (made by the first Bode run).
    g.gSweeplotPath = GetRegistryString("Path", "Software\\Vantorq\\Sweeplot");
    if (g.gSweeplotPath.empty()) g.gSweeplotPath = (paths::dataDir() / "Bode").string();
    g.gSweeplotInstalled = -1;
}

// Connects twice: a temporary controller answers the version and serial number queries, then the
// lasting one is created under a name and address built from the answers. gStartMode stays at 1
// only when the axis is created too.
void ConnectIpController() {
    auto& g = globals();
    const std::string descriptor = IpDescriptor(g.gCommandLine);
    if (descriptor.empty()) {
        g.gStartMode = 0;
        return;
    }
    // Handles still to be released if a later step fails. On success the list just goes out of
    // scope and the devices stay open.
    std::vector<VQHANDLE> created;
    auto destroy = [&](VQHANDLE h) {
        if (api().VQDestroyDevice) api().VQDestroyDevice(h);
        std::erase(created, h);
    };
    auto fail = [&] {
        // Walks a reversed copy, newest handle first, because destroy erases from created during
        // the loop.
        for (VQHANDLE h : std::vector<VQHANDLE>(created.rbegin(), created.rend())) destroy(h);
        dialogs::messageBox("Filed connect to Controller. Check command line parameters.\r"
                            "VELTRA TUNEDECK will load in normal mode.",
                            dialogs::Buttons::OK, dialogs::Icon::Critical, g.gCaptionString);
        g.gStartMode = 0;
    };
    try {
        const auto& a = api();
        if (!a.VQCreateController || !a.VQExecuteCmdResponse || !a.VQCreateSercosAxis)
            return fail();
        VQHANDLE temp = a.VQCreateController(3, "TempController", 5, 1, descriptor.c_str());
        if (temp == 0) return fail();
        created.push_back(temp);
        char reply[100] = {};
        if (a.VQExecuteCmdResponse(temp, "?ver", reply, sizeof reply) != 0) return fail();
        // A device whose version lacks "SC" is no error: it is released and the normal mode
        // follows without a message.
        if (vbrt::UCase(replyText(reply)).find("SC") == std::string::npos) {
            destroy(temp);
            g.gStartMode = 0;
            return;
        }
        // Cleared so that no rest of the version reply can be taken for part of the serial number.
        std::memset(reply, 0, sizeof reply);
        if (a.VQExecuteCmdResponse(temp, "?sys.serialnumber", reply, sizeof reply) != 0)
            return fail();
        const std::string serial = vbrt::Trim(replyText(reply));
        std::string name, address;
        // On the serial link address the descriptor itself stays the address; otherwise serial
        // 1234 gives the address "SN:1234".
        if (vbrt::UCase(descriptor) == "IP:" + g.gSerialLinkIP) {
            name = "VELTRA SC  1 SN:Serial";
            address = descriptor;
        } else {
            name = "VELTRA SC  1 SN:" + serial;
            address = "SN:" + serial;
        }
        destroy(temp);
        VQHANDLE controller = a.VQCreateController(3, name.c_str(), 5, 1, address.c_str());
        if (controller == 0) return fail();
        created.push_back(controller);
        VQHANDLE axis = a.VQCreateSercosAxis(2, "A1", controller);
        if (axis == 0) return fail();
        // Set last, without the three characters of "IP:", so a failed connection leaves
        // gIpAddress as it was.
        g.gIpAddress = descriptor.substr(3);
    } catch (const std::exception&) {
        fail();
    }
}

bool StartUp(const std::string& commandLine) {
    auto& g = globals();
    // Stored first because ConnectIpController reads the command line from the globals.
    g.gCommandLine = commandLine;
    if (!InitGlobals()) return false;
    FindSweeplot();
    g.gStartMode = StartModeOf(commandLine);
    if (g.gStartMode == 1) ConnectIpController();
    return true;
}

} // namespace tunedeck::configurator::mdlMain
