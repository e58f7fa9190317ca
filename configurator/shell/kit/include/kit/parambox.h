// The parameter text box: a text box bound to one drive variable NAME. Any key but Enter
// turns its text grey (&HC0C0C0: changed, not yet sent) and is typed as usual. Enter is
// swallowed; on-line the box sends NAME and its text through the link (the screen's
// CommLibrary.SendCommand with "NAME=text", errors shown); when that fails it reads NAME
// back (errors not shown) and, when the read succeeds, shows the drive's reply, as read or in
// numeric form (its leading number as a plain decimal number). The text turns black unless
// both failed. A box holds a number unless its variable is one of the drive's text variables:
// a text that is no number is not sent (a box says so and the text stays grey), since a drive
// would be asked to make sense of "3x0" or an empty value, and a controller axis would take
// it as 3 or 0. Off-line and in demo mode nothing is sent and the text turns black. A Default
// button puts its text into the box and runs the box's Enter handling.
//
// Texts cross the link as Windows-1252 bytes, as the communication layer keeps them.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::kit {

struct DriveLink {
    // gCommMode == 0
    std::function<bool()> online;
    // Sends NAME "=" value; 0 when the drive took it, else the communication error code.
    std::function<int(const std::string& name, const std::string& value)> send;
    // Reads NAME into `value`; 0 on success.
    std::function<int(const std::string& name, std::string& value)> read;
    // The number a reply holds; nothing when the reply is no number (then a numeric read-back
    // counts as failed). Unset: every reply reads as its leading number.
    std::function<std::optional<double>(const std::string& reply)> number;
    // Whether a variable holds text rather than a number (the drive's own knowledge, kept by
    // the communication layer). Unset: every variable holds a number.
    std::function<bool(const std::string& variable)> holdsText;
};

enum class ReadBack {
    AsRead,  // the reply text unchanged
    Numeric, // the reply's number as a plain decimal number; a reply that is no number fails
};

class ParameterBox : public QLineEdit {
    Q_OBJECT
public:
    explicit ParameterBox(QWidget* parent = nullptr);
    explicit ParameterBox(std::string variable, QWidget* parent = nullptr);

    const std::string& variable() const { return variable_; }
    void setVariable(std::string name) { variable_ = std::move(name); }
    void setLink(DriveLink link) { link_ = std::move(link); }
    const DriveLink& link() const { return link_; }
    ReadBack readBack() const { return readBack_; }
    void setReadBack(ReadBack form) { readBack_ = form; }

    // A box whose Enter does more than the standard (clamping, units, other routines) sets
    // this; Enter then runs it instead of sendValue(), which it may call itself.
    std::function<void()> Enter;

    // True when the link says the box's variable holds text; every other box holds a number.
    bool holdsText() const;
    // Whether the typed text may be sent as the variable's value: always for a text variable;
    // for a number, only when the whole text is one (kit::typedNumber). When it is none, the
    // kit's refusal box says so (titled with the screen's caption, naming the label beside the
    // box, or the label and the variable where the label is a bare unit), the text is selected
    // and stays grey, and false is returned: the caller sends nothing. An own Enter handling
    // that sends the typed text asks this first.
    bool takeTyped();

    // What the Enter key does: Enter when set, else sendValue().
    void pressEnter();
    // The standard Enter handling described above.
    void sendValue();
    // The Default button: the text becomes `text`, then the Enter handling runs.
    void applyDefault(const QString& text);

    // The box's text as Windows-1252 bytes, and setting it from such bytes (no handler runs).
    std::string valueBytes() const;
    void setValueBytes(const std::string& bytes);

    // True while the text is grey (typed, not yet taken by the drive).
    bool isChanged() const;
    void markChanged(bool changed);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string variable_;
    DriveLink link_;
    ReadBack readBack_ = ReadBack::AsRead;
};

// Shows in `box` what a read of its drive value gave: the value's bytes, or no text at all
// when the read failed, so that neither the form's design text nor an earlier reading
// stands as the drive's value. No handler runs.
void showRead(ParameterBox& box, const std::optional<std::string>& bytes);

} // namespace tunedeck::kit
