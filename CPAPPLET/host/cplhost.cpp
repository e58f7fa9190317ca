// cplhost: runs a Control Panel applet library the way the Control Panel does. It loads the
// library given by path, sends CPL_INIT, CPL_GETCOUNT and CPL_NEWINQUIRE, prints what the
// applet says about itself, opens applet 0 with CPL_DBLCLK, then sends CPL_STOP and CPL_EXIT.
//
//   cplhost [--inquire-only] <applet library path>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QMessageBox>

#include "cpapplet/cpl.h"
#include "kit/x11colormap.h"
#include "platform/dialogs.h"

namespace {

using namespace tunedeck;

// The applet's message boxes as real boxes; every other kind of request is logged and
// answered as unattended.
class HostDialogs final : public dialogs::LoggingProvider {
public:
    // The string is the prefix handed to the logging base class, which handles the requests this
    // class does not override.
    HostDialogs() : LoggingProvider("cplhost: ") {}
    dialogs::Result messageBox(const dialogs::MessageBoxRequest& r) override {
        QMessageBox box;
        box.setWindowTitle(QString::fromLatin1(r.title));
        box.setText(QString::fromLatin1(r.text));
        switch (r.icon) {
        case dialogs::Icon::Critical: box.setIcon(QMessageBox::Critical); break;
        case dialogs::Icon::Question: box.setIcon(QMessageBox::Question); break;
        case dialogs::Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case dialogs::Icon::Information: box.setIcon(QMessageBox::Information); break;
        case dialogs::Icon::None: break;
        }
        // One table serves both directions: result to button when the box is built, and button
        // back to result once it is answered. A result missing from it would get no button at all.
        struct B { dialogs::Result r; QMessageBox::StandardButton b; };
        const B map[] = {{dialogs::Result::OK, QMessageBox::Ok},       {dialogs::Result::Cancel, QMessageBox::Cancel},
                         {dialogs::Result::Abort, QMessageBox::Abort}, {dialogs::Result::Retry, QMessageBox::Retry},
                         {dialogs::Result::Ignore, QMessageBox::Ignore}, {dialogs::Result::Yes, QMessageBox::Yes},
                         {dialogs::Result::No, QMessageBox::No}};
        QMessageBox::StandardButtons set;
        // The request's button set is turned into single results and each is looked up in the
        // table. For OKCancel this should leave Ok and Cancel set in the mask.
        for (auto res : dialogs::buttonResults(r.buttons))
            for (const auto& m : map)
                if (m.r == res) set |= m.b;
        box.setStandardButtons(set);
        const int answer = box.exec();
        for (const auto& m : map)
            if (m.b == answer) return m.r;
        // Reached when exec() returns a value that matches no table entry, so the caller still
        // gets a usable result.
        return dialogs::unattendedAnswer(r);
    }
    void beep() override { QApplication::beep(); }
};

} // namespace

int main(int argc, char** argv) {
    static const char* const usage =
        "usage: cplhost [--inquire-only] <applet library path>\n"
        "       cplhost --help\n"
        "Runs a control-panel applet library: prints what it says about itself and, without\n"
        "--inquire-only, opens its first applet.\n";
    bool inquireOnly = false;
    const char* path = nullptr;
    // Arguments are parsed before QApplication exists, so --help and usage errors need no display.
    // It also means that Qt's own options, such as -platform, are refused here as unexpected. Exit
    // codes are 2 for a usage error and 1 for a library that cannot be loaded or refuses CPL_INIT.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--inquire-only") == 0) {
            // The path test in the next branch makes a second library path an error instead of
            // letting it replace the first. A file whose name starts with a dash has to be given
            // as ./-name.
            inquireOnly = true;
        } else if (argv[i][0] == '-' || path) {
            std::fprintf(stderr, "cplhost: unexpected argument %s\n", argv[i]);
            std::fputs(usage, stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fputs(usage, stderr);
        return 2;
    }
    // RTLD_NOW makes unresolved functions fail here, where dlerror() can explain them, and not in
    // the middle of a later message. RTLD_LOCAL keeps the applet's symbols from serving libraries
    // loaded afterwards.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cplhost: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    // The plain name is enough because cpl.h declares the entry point with C linkage.
    auto applet = reinterpret_cast<CPL_APPLET_PROC>(dlsym(lib, "CPlApplet"));
    if (!applet) {
        std::fprintf(stderr, "cplhost: %s has no CPlApplet\n", path);
        dlclose(lib);
        return 1;
    }
    // The applet shows its panel as a modal dialog, so the host is a Qt application.
    QApplication app(argc, argv);
    tunedeck::kit::installDefaultColormap(app);
    dialogs::setProvider(std::make_shared<HostDialogs>());
    dialogs::setUiThread();

    const CPL_HWND window = 0;
    int rc = 0;
    // Zero from CPL_INIT means refusal. No other message is sent then, not even CPL_STOP or
    // CPL_EXIT, but the clean-up below still runs.
    if (applet(window, CPL_INIT, 0, 0) == 0) {
        std::fprintf(stderr, "cplhost: the applet refused CPL_INIT\n");
        rc = 1;
    } else {
        const CPL_LONG count = applet(window, CPL_GETCOUNT, 0, 0);
        std::printf("applets: %d\n", static_cast<int>(count));
        for (CPL_LONG i = 0; i < count; ++i) {
            CPL_NEWCPLINFO info;
            // Zeroing first means that an applet which ignores the inquiry is printed with size 0
            // and empty texts instead of stack contents.
            std::memset(&info, 0, sizeof info);
            applet(window, CPL_NEWINQUIRE, i, reinterpret_cast<CPL_LPARAM>(&info));
            // The last byte of each text is forced to NUL because %s would otherwise run past an
            // unterminated field. A name can thus show at most 31 characters.
            info.szName[sizeof info.szName - 1] = 0;
            info.szInfo[sizeof info.szInfo - 1] = 0;
            std::printf("applet %d: size %u, icon %u, name \"%s\", info \"%s\"\n", static_cast<int>(i), info.dwSize,
                        info.hIcon, info.szName, info.szInfo);
        }
        // CPL_DBLCLK can block for as long as the panel is open. Without the flush, a reader on a
        // pipe would not see the inquiry output until later.
        std::fflush(stdout);
        if (count > 0 && !inquireOnly) applet(window, CPL_DBLCLK, 0, 0);
        // Each applet gets its own CPL_STOP, and the single CPL_EXIT follows for the whole
        // library. This holds with --inquire-only too.
        for (CPL_LONG i = 0; i < count; ++i) applet(window, CPL_STOP, i, 0);
        applet(window, CPL_EXIT, 0, 0);
    }
    dialogs::clearUiThread();
    dialogs::setProvider(nullptr);
    dlclose(lib);
    return rc;
}
