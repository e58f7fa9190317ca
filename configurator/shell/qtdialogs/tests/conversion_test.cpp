#include "qtdialogs/conversion.h"

#include <gtest/gtest.h>

namespace tunedeck::qtdialogs {
namespace {

TEST(QtDialogsConversion, FilterTextBecomesQtNameFilters) {
    struct Case {
        const char* filter;
        QStringList expected;
    } cases[] = {
        {"Text (*.txt)|*.txt|All (*.*)|*.*", {"Text (*.txt) (*.txt)", "All (*.*) (*)"}},
        {"Programs|*.EXE|All Files|*.*", {"Programs (*.EXE)", "All Files (*)"}},
        {"Tables (*.tbl;*.TBL)|*.tbl; *.TBL", {"Tables (*.tbl;*.TBL) (*.tbl *.TBL)"}},
        {"Scripts|*.prg;*.*", {"Scripts (*.prg *)"}},
        {"Odd description only", {"Odd description only (*)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(toQtNameFilters(c.filter), c.expected) << c.filter;
}

TEST(QtDialogsConversion, FilterDescriptionIsWhatTheUserReads) {
    for (const QString& f : toQtNameFilters("Text (*.txt)|*.txt|All Files|*.*|Grad \xB0|*.deg"))
        EXPECT_FALSE(filterDescription(f).endsWith(QLatin1Char(' '))) << f.toStdString();
    QStringList d;
    for (const QString& f : toQtNameFilters("Text (*.txt)|*.txt|All Files|*.*|Grad \xB0|*.deg"))
        d << filterDescription(f);
    EXPECT_EQ(d, (QStringList{"Text (*.txt)", "All Files", QString::fromUtf8("Grad \u00B0")}));
}

TEST(QtDialogsConversion, DefaultExtensionOnlyForNamesWithoutOne) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/home/u/report", "Txt", "/home/u/report.Txt"},
        {"/home/u/report.dat", "Txt", "/home/u/report.dat"},
        {"/home/u/v1.2/report", "TBL", "/home/u/v1.2/report.TBL"},
        {"/home/u/report", ".txt", "/home/u/report.txt"},
        {"/home/u/report", "", "/home/u/report"},
        {"/home/u/report.", "txt", "/home/u/report."},
        {"report", "vlv", "report.vlv"},
        {"/home/u/", "txt", "/home/u/"},
        {"", "txt", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applyDefaultExtension(c.path, c.ext), QString(c.expected)) << c.path << " + " << c.ext;
}

TEST(QtDialogsConversion, BgrColoursAndQColor) {
    struct Case {
        dialogs::Color bgr;
        QColor color;
    } cases[] = {
        {0x0000FF, QColor(255, 0, 0)},   {0x00FF00, QColor(0, 255, 0)},
        {0xFF0000, QColor(0, 0, 255)},   {0x563412, QColor(0x12, 0x34, 0x56)},
        {0x000000, QColor(0, 0, 0)},     {0xFFFFFF, QColor(255, 255, 255)},
        {0xC0C0C0, QColor(192, 192, 192)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toQColor(c.bgr), c.color) << std::hex << c.bgr;
        EXPECT_EQ(fromQColor(c.color), c.bgr) << std::hex << c.bgr;
    }
    EXPECT_FALSE(toQColor(0x8000000F).isValid()); // a system colour index, not a colour
    EXPECT_EQ(fromQColor(QColor::fromHsv(0, 255, 255)), 0x0000FFu);
}

TEST(QtDialogsConversion, Windows1252TextsAndLineBreaks) {
    EXPECT_EQ(fromCp1252("25\xB0" "C \x80 \x96"), QString::fromUtf8("25\u00B0C \u20AC \u2013"));
    EXPECT_EQ(toCp1252(QString::fromUtf8("25\u00B0C \u20AC")), "25\xB0" "C \x80");
    EXPECT_EQ(toCp1252(QString::fromUtf8("\u4E2D")), "?");
    EXPECT_EQ(displayText("one\r\ntwo\rthree\nfour\r\n\r\n"), QString("one\ntwo\nthree\nfour\n\n"));
}

} // namespace
} // namespace tunedeck::qtdialogs
