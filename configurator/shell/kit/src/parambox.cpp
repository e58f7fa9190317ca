/*
 * A line edit that sends its text to a device variable through the link_ callbacks, with the text
 * colour recording whether the value is still pending. Typing turns the text grey; Enter runs the
 * Enter handler if one is set, otherwise sendValue(), which turns it black after a successful send
 * or read-back.
 */
#include "kit/parambox.h"

#include "kit/text.h"
#include "kit/typed_number.h"

#include "kit/colors.h"
#include "platform/vbrt.h"

#include <QKeyEvent>

namespace tunedeck::kit {

ParameterBox::ParameterBox(QWidget* parent) : QLineEdit(parent) { markChanged(false); }

ParameterBox::ParameterBox(std::string variable, QWidget* parent)
    : QLineEdit(parent), variable_(std::move(variable)) {
    markChanged(false);
}

void ParameterBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // swallowed: no default button, no beep
        pressEnter();
        return;
    }
    // Keys that type something (characters, Backspace, control characters) mark the text as
    // changed; moving the caret does not.
    if (!event->text().isEmpty()) markChanged(true);
    QLineEdit::keyPressEvent(event);
}

void ParameterBox::pressEnter() {
    if (Enter) {
        // Runs a copy, so a handler that replaces or clears Enter does not destroy the callable it
        // is running in.
        auto handler = Enter;
        handler();
    } else {
        sendValue();
    }
}

void ParameterBox::sendValue() {
    const bool online = link_.online && link_.online();
    // Offline nothing is sent or validated, and the text counts as unchanged.
    if (!online) {
        markChanged(false);
        return;
    }
    if (!takeTyped()) return;
    // A missing callback counts as a failure (-1), so a failed send falls through to reading the
    // current value back over what was typed.
    int sendErr = link_.send ? link_.send(variable_, valueBytes()) : -1;
    if (sendErr == 0) {
        markChanged(false);
        return;
    }
    std::string reply;
    int readErr = link_.read ? link_.read(variable_, reply) : -1;
    if (readErr != 0) {
        markChanged(true); // neither sent nor read back: the text stays grey
        return;
    }
    if (readBack_ == ReadBack::Numeric) {
        // Only link_.number can reject a reply; Val reads the leading number and yields 0 when
        // there is none.
        const std::optional<double> n = link_.number ? link_.number(reply) : std::optional<double>(vbrt::Val(reply));
        if (!n) {
            markChanged(true);  // a reply that is no number is no read-back: the text stays grey
            return;
        }
        setValueBytes(vbrt::CStr(*n));
    } else {
        setValueBytes(reply);
    }
    markChanged(false);
}

bool ParameterBox::holdsText() const { return link_.holdsText && link_.holdsText(variable_); }

bool ParameterBox::takeTyped() {
    // Variables that hold text skip the number check.
    if (holdsText()) return true;
    if (takeTypedNumber(*this, variable_)) return true;
    markChanged(true);
    return false;
}

void ParameterBox::applyDefault(const QString& text) {
    setText(text);
    pressEnter();
}

std::string ParameterBox::valueBytes() const {
    return toCp1252(text());
}

void ParameterBox::setValueBytes(const std::string& bytes) {
    setText(fromCp1252(bytes));
}

void showRead(ParameterBox& box, const std::optional<std::string>& bytes) { box.setValueBytes(bytes.value_or(std::string())); }

// The colour is the only record of the changed state, so recolouring the box elsewhere alters this
// answer.
bool ParameterBox::isChanged() const { return foreColor(*this) == kLightGrey; }

void ParameterBox::markChanged(bool changed) { setForeColor(*this, changed ? kLightGrey : kBlack); }

} // namespace tunedeck::kit
