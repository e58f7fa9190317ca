// The language run-time rules the configurator's code was written against: how numbers are
// read from texts and written back, the integer conversions, the Format pictures, the string
// functions, and the program's shared text helpers.
//
// Texts are std::string holding Windows-1252 bytes. Numbers are always read and written with
// "." as decimal point and "," between thousands, whatever the process locale says: nothing
// here consults the C or C++ locale.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::vbrt {

// Run-time error 6: a number does not fit the type it is converted to.
struct Overflow : std::overflow_error {
    Overflow() : std::overflow_error("Overflow") {}
};

// Run-time error 5: an argument outside what the function accepts (negative length, position
// before 1, character code outside 0..255, Asc of an empty text).
struct InvalidCall : std::invalid_argument {
    InvalidCall() : std::invalid_argument("Invalid procedure call or argument") {}
};

// ---------------------------------------------------------------------------------------
// Reading numbers

// The leading number of a text. Blanks, tabs and line feeds are skipped wherever they stand
// (" 1 2.5" reads 12.5). Then an optional sign, digits with at most one "." and an optional
// exponent ("E" or "D", either case, with optional sign); reading stops at the first other
// character. A text without a number reads 0.
// "&H" (hex) and "&O" (octal) literals read as the old run time's integer literals: a value up
// to &HFFFF is a 16-bit integer (Val("&HFFFF") = -1, Val("&H8000") = -32768), a larger one up
// to &HFFFFFFFF a 32-bit integer (Val("&HFFFFFFFF") = -1, Val("&H10000") = 65536); digits
// beyond 32 bits keep only the low 32 bits. A value too large for a double reads as the
// largest double of its sign (never infinity); one too small reads as 0.
double Val(std::string_view text);

// ---------------------------------------------------------------------------------------
// Converting numbers

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Independent of the floating-point rounding mode. Non-finite values come back unchanged.
double RoundHalfEven(double value);

// 16-bit / 32-bit conversions: nearest, halves to even; nullopt when the rounded value is out of
// range or the value is not a number.
std::optional<int16_t> tryCInt(double value);
std::optional<int32_t> tryCLng(double value);
// The same, throwing Overflow.
int16_t CInt(double value);
int32_t CLng(double value);

// The number the whole text is, read strictly (no blanks around it: callers trim as their
// texts need): an optional sign, digits with at most one decimal point (40 digits at most),
// an optional exponent of up to three digits; nothing for any other text or a result that is
// not finite. Unlike Val, "3x0", "" and "1,5" are no numbers.
std::optional<double> StrictNumber(std::string_view text);

// The leading number of a text as the C library's strtod reads it in the "C" locale, whatever
// the process's locale is: white space, a sign, digits with at most one ".", an optional
// exponent ("e" or "E"); also "0x" hexadecimal, "inf"/"infinity" and "nan" in any case.
// `used` (when given) gets the count of characters taken, 0 when the text starts with no number
// (and 0 is returned). A value beyond the double range gives +-HUGE_VAL, one too small for it
// +-0. The one reader for replies, files and arguments outside the configurator's own rules.
double CNumber(std::string_view text, size_t* used = nullptr);

// A number a person typed: the whole text is one number as StrictNumber reads it, blanks and
// tabs around it allowed (" 5 ", "1e3"); nothing for "", "3x0" or "abc". Every typed value
// that becomes a value sent to a drive or a controller is read by this rule.
std::optional<double> TypedNumber(std::string_view text);

// Double to single precision (nearest); nullopt / Overflow beyond the single range.
std::optional<float> tryCSng(double value);
float CSng(double value);

// Int: the largest whole number not above the value (Int(-2.5) = -3).
// Fix: the whole part, toward zero (Fix(-2.5) = -2).
double Int(double value);
double Fix(double value);

// ---------------------------------------------------------------------------------------
// Writing numbers

// General form with up to 15 significant digits; the exponent form, as "1E+15" or "1.5E-07",
// when the decimal exponent is 15 or more or below -4. -0 is written as 0.
// CStr: no leading blank, a leading zero before the point ("0.5", "-0.5", "1000").
// Str:  one blank before a value of zero or more, "-" before a negative one, and no zero before
//       the point, as the old run time's Str printed (" 12", "-3", " .5", "-.5").
std::string CStr(double value);
std::string Str(double value);
// The same for values held in single precision: up to 7 significant digits, exponent form from
// 1E+07 on ("0.1", "0.3333333", "1E+07").
std::string CStrSingle(float value);
std::string StrSingle(float value);

// The number as printf writes it in the "C" locale with the conversion "%.<precision><form>",
// form 'f', 'e', 'g' (or 'E', 'G'), whatever the process's locale is: "%.0f" of 1234.5 is
// "1234", "%g" (precision 6) of 0.0001 is "0.0001". The one writer for texts that go onto a
// line, into a file or into a command.
std::string CFormat(double value, char form, int precision = 6);

// Format(value, picture). The picture is a digit picture: "0" a digit always shown, "#" a digit
// shown when significant, "." the decimal point (always shown when the picture has one), ","
// between integer placeholders turns on thousands grouping ("#,##0" -> "1,234,567"). The
// integer part shows every digit of the value, at least as many as the placeholders from the
// first "0" on ("0#" -> "05"; "#" shows 0 as an empty text). Decimals are rounded to the
// number of decimal placeholders, halves away from zero, after taking the value to 15
// significant digits as the old run time did (so 2.675 with "0.00" gives "2.68"); trailing
// zeros are dropped down to the last "0" placeholder ("0.0###": 1.5 -> "1.5", 1.25 ->
// "1.25"). A negative value is preceded by "-" (also when it rounds to zero: -0.001 with
// "0.00" gives "-0.00"). Any other characters before the first or after the last placeholder
// are copied as they stand. An empty picture gives CStr(value). Non-finite values give CStr.
std::string Format(double value, std::string_view picture);
// The same for a value held in single precision: its 7 significant digits are formatted, so
// 0.1f with "0.000000000" gives "0.100000000", not the float's binary tail.
std::string FormatSingle(float value, std::string_view picture);

// ---------------------------------------------------------------------------------------
// String functions (1-based positions, byte strings)

std::string Left(std::string_view text, long length);                 // InvalidCall if < 0
std::string Right(std::string_view text, long length);                // InvalidCall if < 0
std::string Mid(std::string_view text, long start);                   // InvalidCall if start < 1
std::string Mid(std::string_view text, long start, long length);      // and if length < 0

enum class Compare { Binary, Text };  // Text: case-insensitive (Windows-1252 letters)
// Position (1-based) of `find` in `text` from `start` on, 0 when absent. An empty `find` gives
// `start`; an empty `text` or `start` beyond its length gives 0. InvalidCall if start < 1.
long InStr(std::string_view text, std::string_view find);
long InStr(long start, std::string_view text, std::string_view find,
           Compare compare = Compare::Binary);

// Only blanks (code 32) are trimmed, as the old run time did; tabs stay.
std::string LTrim(std::string_view text);
std::string RTrim(std::string_view text);
std::string Trim(std::string_view text);

// Windows-1252 case mapping: ASCII letters, the accented letters 0xC0..0xFE (not 0xD7, 0xF7,
// 0xDF), and the pairs 0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E, 0x9F/0xFF.
std::string UCase(std::string_view text);
std::string LCase(std::string_view text);

std::string Space(long count);                         // InvalidCall if < 0
std::string String(long count, char character);       // InvalidCall if < 0
std::string String(long count, std::string_view firstOf);  // InvalidCall if empty
std::string Chr(long code);                            // one byte; InvalidCall outside 0..255
int Asc(std::string_view text);                        // first byte 0..255; InvalidCall if empty

// Every non-overlapping `find`, left to right, replaced; an empty `find` changes nothing.
std::string Replace(std::string_view text, std::string_view find, std::string_view replacement);
// The pieces between delimiters. As the old run time: an empty text gives no pieces at all;
// an empty delimiter gives the whole text as one piece.
std::vector<std::string> Split(std::string_view text, std::string_view delimiter = " ");

// ---------------------------------------------------------------------------------------
// Windows-1252 <-> UTF-8, for the user interface only (files and replies stay bytes).
// All 256 codes map; the five codes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to U+0081, U+008D, U+008F, U+0090, U+009D and back, so every byte string
// survives the round trip. Malformed UTF-8 (each maximal bad sequence) and characters that
// Windows-1252 cannot hold become "?".
std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);

// ---------------------------------------------------------------------------------------
// The program's shared text and number helpers

// The leading number of the text, with every "," read as "." (so "2,5" is 2.5 and "1,234.5"
// is 1.234), formatted with the picture; an empty picture gives the plain number. The result
// always has "." as decimal point and "," between thousands.
std::string FormatDecimal(std::string_view text, std::string_view picture);

// The text up to, not including, its first NUL; all of it when it has none.
std::string TrimAtNul(std::string_view text);

// Digits stay, each "," becomes a blank, everything else is dropped ("1,2a3" -> "1 23").
std::string DigitsOnly(std::string_view text);

// Every LF not preceded by CR becomes CR LF (an LF at the very start counts as not preceded).
void LfToCrLf(std::string& text);

// Limit a single-precision value to the 16-bit range (-32768..32767) / to the values that
// still convert to a 32-bit integer (a value above 2147483647 becomes 2147399936, one below
// -2147483648 becomes -2147399936). Return true when the value was changed: the caller
// sounds the system beep then.
bool ClampToInteger(float& value);
bool ClampToLong(float& value);

// A small stack of texts for the parameter editor's scripts: at most 51 items.
class clsStack {
public:
    static constexpr int16_t kCapacity = 51;
    // False (nothing changes) when 51 items are stored; else stores a copy on top.
    bool push(std::string_view item);
    // The top item, removed; an empty text when the stack is empty.
    std::string pop();
    bool isEmpty() const { return count_ == 0; }
    void StackClear();

private:
    std::string items_[kCapacity];
    int16_t count_ = 0;
};

}  // namespace tunedeck::vbrt
