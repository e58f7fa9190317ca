// The Control Panel entry point and the double click: load the card library by name, open
// the driver, show the panel modally, close the driver and unload the library again.
#include <cstdio>
#include <cstring>
#include <string>

#include "cpapplet/applet.h"
#include "platform/dialogs.h"
#include "platform/log.h"

namespace tunedeck::cpapplet {

namespace {

// The file the card library of this build is loaded from. The NT 4 build's library keeps the
// original's name in every text, but is its own file here.
#ifdef VLMCAPP_NT4
constexpr const char* kInterfaceFile = "libvlmc32nt4.so";
#else
constexpr const char* kInterfaceFile = "VLMC32.DLL";
#endif

void appletBox(const std::string& text) {
    dialogs::MessageBoxRequest r;
    r.title = szVlmcPanel;
    r.text = text;
    r.buttons = dialogs::Buttons::OK;
    dialogs::messageBox(r);
}

template <class... A>
std::string format(const char* fmt, A... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

template <class Fn>
bool lookUp(Globals& g, Fn*& slot, const char* name) {
    slot = g.hInterfaceDll.entry<Fn>(name);
    if (slot) return true;
    g.openError = ERROR_PROC_NOT_FOUND_CODE;
    appletBox(format("Unsupported function %s in %s", name, szInterfaceDll));
    return false;
}

} // namespace

Globals& globals() {
    static Globals g;
    return g;
}

bool LoadInterfaceDll(CPL_HWND /*window*/) {
    Globals& g = globals();
    g.hInterfaceDll = dynlib::Library::load(kInterfaceFile);
    if (!g.hInterfaceDll) {
        g.openError = ERROR_MOD_NOT_FOUND_CODE;
        log::write(log::Level::Warning, "cpapplet", "cannot load " + std::string(kInterfaceFile) + ": " + dynlib::lastError());
        appletBox(format("Unable to Load %s, System Error Code %lu", szInterfaceDll,
                         static_cast<unsigned long>(g.openError)));
        return false;
    }
    return lookUp(g, g.pfn_VqiVlmcOpen, "VqiVlmcOpen") && lookUp(g, g.pfn_VqiVlmcClose, "VqiVlmcClose") &&
           lookUp(g, g.pfn_VqiVlmcGetVersion, "VqiVlmcGetVersion") &&
           lookUp(g, g.pfn_VqiVlmcGetAdapterConfig, "VqiVlmcGetAdapterConfig");
}

bool OpenDriverHandle(CPL_HWND window) {
    Globals& g = globals();
    g.openError = 0;
    g.NumberOfAdapters = 0;
    if (!LoadInterfaceDll(window)) return false;
    int err = 0;
    if (!g.pfn_VqiVlmcOpen(&g.hDriver, &err, &g.NumberOfAdapters)) {
        // The panel shows the open's own error, not whatever the thread's last error is.
        g.openError = static_cast<uint32_t>(err);
        g.NumberOfAdapters = 0;
        return false;
    }
    g.bDriverRunning = true;
    return true;
}

void CloseDriverHandle() {
    Globals& g = globals();
    if (g.bDriverRunning && g.pfn_VqiVlmcClose) {
        int err = 0;
        g.pfn_VqiVlmcClose(g.hDriver, &err);
    }
    g.pfn_VqiVlmcOpen = nullptr;
    g.pfn_VqiVlmcClose = nullptr;
    g.pfn_VqiVlmcGetVersion = nullptr;
    g.pfn_VqiVlmcGetAdapterConfig = nullptr;
    g.hInterfaceDll.free();
    g.hDriver = VLMC_INVALID_HANDLE_VALUE;
    g.bDriverRunning = false;
}

bool DoVlmcPanelDlg(QWidget* parent) {
    VlmcPanelDlg dlg(parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace tunedeck::cpapplet

using namespace tunedeck::cpapplet;

extern "C" __attribute__((visibility("default"))) CPL_LONG CPlApplet(CPL_HWND hwndCPl, uint32_t uMsg,
                                                                     CPL_LPARAM /*lParam1*/, CPL_LPARAM lParam2) {
    switch (uMsg) {
    case CPL_INIT:
        return 1;
    case CPL_GETCOUNT:
        return 1;
    case CPL_NEWINQUIRE: {
        auto* info = reinterpret_cast<CPL_NEWCPLINFO*>(lParam2);
        if (!info) return 0;
        std::memset(info, 0, sizeof *info);
        info->dwSize = sizeof(CPL_NEWCPLINFO);
        info->hIcon = kAppletIcon;
        std::snprintf(info->szName, sizeof info->szName, "%s", kAppletName);
        std::snprintf(info->szInfo, sizeof info->szInfo, "%s", kAppletInfo);
        return 0;
    }
    case CPL_DBLCLK: {
        Globals& g = globals();
        OpenDriverHandle(hwndCPl);
        g.bCommCtrlInit = true;
        DoVlmcPanelDlg(nullptr);
        CloseDriverHandle();
        return 0;
    }
    default:
        return 0;
    }
}

static_assert(sizeof(CPL_NEWCPLINFO) == 244);
