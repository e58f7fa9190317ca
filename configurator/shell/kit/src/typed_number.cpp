#include "kit/typed_number.h"

#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QLineEdit>

namespace tunedeck::kit {

std::optional<double> typedNumber(std::string_view text) { return vbrt::TypedNumber(text); }

std::optional<double> takeTypedNumber(QLineEdit& box, const std::string& what, const std::string& title) {
    if (const auto v = typedNumber(toCp1252(box.text()))) return v;
    dialogs::messageBox(what + " must be a number.", dialogs::Buttons::OK, dialogs::Icon::Exclamation, title);
    box.setFocus();
    box.selectAll();
    return std::nullopt;
}

std::string fieldName(const QString& caption) {
    QString name = caption.trimmed();
    const qsizetype unit = name.lastIndexOf(QLatin1String(" ("));
    if (unit > 0 && name.endsWith(QLatin1Char(')'))) name.truncate(unit);
    return toCp1252(name.trimmed());
}

} // namespace tunedeck::kit
