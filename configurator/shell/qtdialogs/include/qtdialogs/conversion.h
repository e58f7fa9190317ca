// What the Qt dialogs convert between the program's world and Qt's: Windows-1252 texts,
// "Description|patterns|..." filters, default extensions and BGR colours.
#pragma once

#include "kit/text.h"
#include "platform/dialogs.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace tunedeck::qtdialogs {

// The program's Windows-1252 bytes as a QString, and back: the kit's one pair.
using kit::fromCp1252;
using kit::toCp1252;

// A box's text as shown: Windows-1252 converted and every CR LF or lone CR turned into one
// line break.
QString displayText(std::string_view bytes);

// "*.txt;*.TXT" -> "*.txt *.TXT"; "*.*" (every file, with or without a dot) -> "*";
// blanks around patterns dropped; nothing -> "*".
QString toQtPatterns(std::string_view patterns);

// One Qt name filter per description|patterns pair: "Text (*.txt)|*.txt" ->
// "Text (*.txt) (*.txt)". Qt reads the patterns from the trailing parentheses; shown with
// QFileDialog::HideNameFilterDetails, the entry reads exactly as the description.
QStringList toQtNameFilters(std::string_view filter);

// The description part of a Qt name filter made by toQtNameFilters.
QString filterDescription(const QString& nameFilter);

// `path` with "." + `extension` added when its file name has no extension; a leading "." of
// the extension is dropped, an empty extension changes nothing.
QString applyDefaultExtension(const QString& path, const QString& extension);

// 0x00BBGGRR <-> QColor. A value above 0xFFFFFF (a system colour index) has no QColor and
// gives an invalid one.
QColor toQColor(dialogs::Color bgr);
dialogs::Color fromQColor(const QColor& color);

} // namespace tunedeck::qtdialogs
