// For tests: runs a piece of the product as on a desktop whose locale writes a decimal comma
// (German, French, ...). Qt's application object takes the desktop's locale into the C library
// at start-up, so every C conversion after it follows the desktop; a test does the same with
// DecimalCommaLocale. The locale comes from the system when it has one, else from the build
// folder (cmake/TestLocales.cmake).
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tunedeck::testing {

class DecimalCommaLocale {
public:
    explicit DecimalCommaLocale(const char* name = "de_DE.UTF-8") : saved_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
#ifdef TUNEDECK_TEST_LOCPATH
        if (!ok_) {
            const char* before = std::getenv("LOCPATH");
            const std::string keep = before ? before : "";
            setenv("LOCPATH", TUNEDECK_TEST_LOCPATH, 1);
            ok_ = std::setlocale(LC_ALL, name) != nullptr;
            if (before) setenv("LOCPATH", keep.c_str(), 1);
            else unsetenv("LOCPATH");
        }
#endif
        if (ok_) {
            // The switch took only if the C library itself now writes a comma.
            char probe[8];
            std::snprintf(probe, sizeof probe, "%.1f", 1.5);
            ok_ = std::string(probe) == "1,5";
        }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // False when the locale could not be had: the test must fail, not pass unchecked.
    bool active() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

} // namespace tunedeck::testing
