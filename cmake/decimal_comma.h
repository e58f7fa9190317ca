// For tests: runs a piece of the product as on a desktop whose locale writes a decimal comma
// (German, French, ...). Qt's application object takes the desktop's locale into the C library
// at start-up, so every C conversion after it follows the desktop; a test does the same with
// DecimalCommaLocale. The locale comes from the system when it has one, else from the build
// folder (cmake/TestLocales.cmake).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tunedeck::testing {

// The decimal point the C library's conversions use now.
inline char cDecimalPoint() { return *std::localeconv()->decimal_point; }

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
        // The switch took only if the C library's numbers now have a decimal comma.
        if (ok_) ok_ = cDecimalPoint() == ',';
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

// Runs `body(name)` under the C locale, then under de_DE.UTF-8 and fr_FR.UTF-8, each traced
// by its name; a decimal-comma locale that cannot be had fails the test instead.
template <class Body>
void underCAndDecimalCommaLocales(Body body) {
    {
        SCOPED_TRACE("C");
        body("C");
    }
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(name);
        DecimalCommaLocale comma(name);
        if (!comma.active()) {
            ADD_FAILURE() << name << " cannot be had";
            continue;
        }
        body(name);
    }
}

} // namespace tunedeck::testing
