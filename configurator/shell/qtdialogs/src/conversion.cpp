/*
 * Translates between the program's byte strings, filter lists and packed colours and the forms
 * Qt's dialogs take. The functions keep no state of their own. toQtNameFilters builds each
 * filter's text with toQtPatterns, and filterDescription cuts such a text back to its description.
 */
#include "qtdialogs/conversion.h"

#include "platform/vbrt.h"

#include <QRegularExpression>

namespace tunedeck::qtdialogs {

QString displayText(std::string_view bytes) {
    QString text = fromCp1252(bytes);
    // Pairs go first; otherwise the next step would make two line breaks of each.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// "*.prg; *.*" gives "*.prg *". Empty entries are dropped, and a list with nothing left matches
// everything.
QString toQtPatterns(std::string_view patterns) {
    QStringList out;
    for (const QString& p : fromCp1252(patterns).split(QLatin1Char(';'))) {
        QString t = p.trimmed();
        if (t.isEmpty()) continue;
        // The old dialogs match "*.*" against names without a dot too; Qt's "*.*" would not.
        out << (t == QStringLiteral("*.*") ? QStringLiteral("*") : t);
    }
    if (out.isEmpty()) out << QStringLiteral("*");
    out.removeDuplicates();
    return out.join(QLatin1Char(' '));
}

QStringList toQtNameFilters(std::string_view filter) {
    QStringList out;
    for (const auto& f : dialogs::parseFilter(filter))
        out << fromCp1252(f.description) + QStringLiteral(" (") + toQtPatterns(f.patterns) + QLatin1Char(')');
    return out;
}

QString filterDescription(const QString& nameFilter) {
    // Cutting at the last " (" keeps parentheses in the description: "Shows (old) (*.prg)" gives
    // "Shows (old)".
    qsizetype open = nameFilter.lastIndexOf(QStringLiteral(" ("));
    return open < 0 ? nameFilter : nameFilter.left(open);
}

QString applyDefaultExtension(const QString& path, const QString& extension) {
    QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    if (ext.isEmpty() || path.isEmpty()) return path;
    // Only the last path part is searched for a dot: "/a.b/show" with "prg" becomes
    // "/a.b/show.prg".
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString name = path.mid(slash + 1);
    if (name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
    return path + QLatin1Char('.') + ext;
}

QColor toQColor(dialogs::Color bgr) {
    // The invalid colour tells colorDialog there is no preset.
    if (bgr > 0xFFFFFF) return QColor();
    // Red sits in the low byte, so 0x0000FF is red and 0xFF0000 blue.
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

dialogs::Color fromQColor(const QColor& color) {
    QColor c = color.toRgb();
    return static_cast<dialogs::Color>(c.red()) | (static_cast<dialogs::Color>(c.green()) << 8) |
           (static_cast<dialogs::Color>(c.blue()) << 16);
}

} // namespace tunedeck::qtdialogs
