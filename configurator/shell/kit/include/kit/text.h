// The one conversion between the program's texts (Windows-1252 bytes, as drives, controllers,
// the device API and the program's files keep them) and the texts of Qt's controls. Every
// text that goes from the device side into a control, and every one read back from a
// control, goes through this pair. All 256 byte values survive the round trip: the five codes
// Windows-1252 leaves undefined map to U+0081, U+008D, U+008F, U+0090 and U+009D and back;
// a character typed that Windows-1252 cannot hold becomes "?".
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tunedeck::kit {

QString fromCp1252(std::string_view bytes);
std::string toCp1252(const QString& text);

} // namespace tunedeck::kit
