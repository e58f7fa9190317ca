/*
 * Prints a list of lines as one document on a replaceable printer. printDocument calls begin, then
 * printLine for each line, then end; if begin fails, it stops there. The Qt printer holds a
 * painter from begin to end, and its vertical position carries over from line to line. Built
 * without print support, its begin returns false.
 */
#include "qtdialogs/lineprinter.h"

#include "qtdialogs/conversion.h"
#include "qtdialogs/qtprovider.h"

#include "kit/pointer.h"
#include "platform/dialogs.h"

#include <memory>

#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#endif

namespace tunedeck::qtdialogs {

namespace {

// Returned by reference so that ScopedLinePrinter can change the pointer linePrinter reads. The
// printer is not owned.
LinePrinter*& swapped() {
    static LinePrinter* p = nullptr;
    return p;
}

// Lines top to bottom in the printer's default font, a new page when one is full.
class QtLinePrinter : public LinePrinter {
public:
    bool begin() override {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
        // With a provider of another type the cast gives null, and begin fails.
        auto* provider = dynamic_cast<QtProvider*>(dialogs::provider().get());
        printer_ = provider ? provider->printer() : nullptr;
        if (!printer_) return false;
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(printer_)) {
            painter_.reset();
            return false;
        }
        y_ = 0;
        return true;
#else
        return false;
#endif
    }
    void printLine(const std::string& line) override {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
        if (!painter_) return;
        const QFontMetrics m(painter_->font());
        if (y_ + m.height() > painter_->viewport().height()) {
            printer_->newPage();
            y_ = 0;
        }
        // drawText takes the baseline, hence the added ascent.
        painter_->drawText(0, y_ + m.ascent(), fromCp1252(line));
        y_ += m.height();
#else
        (void)line;
#endif
    }
    bool end() override {
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
        if (!painter_) return false;
        const bool ok = painter_->end();
        painter_.reset();
        return ok;
#else
        return false;
#endif
    }

private:
#ifdef QTDIALOGS_HAVE_PRINTSUPPORT
    QPrinter* printer_ = nullptr;
    std::unique_ptr<QPainter> painter_;
    int y_ = 0;
#endif
};

} // namespace

LinePrinter& linePrinter() {
    static QtLinePrinter qt;
    return swapped() ? *swapped() : qt;
}

bool printDocument(const std::vector<std::string>& lines) {
    LinePrinter& printer = linePrinter();
    if (!printer.begin()) return false;
    for (const auto& line : lines) {
        printer.printLine(line);
        kit::SpinBusyCursor();
    }
    return printer.end();
}

// Scopes may nest, as each restores the pointer it found; they must end in reverse order, and the
// printer must outlive its scope.
ScopedLinePrinter::ScopedLinePrinter(LinePrinter& printer) : previous_(swapped()) { swapped() = &printer; }
ScopedLinePrinter::~ScopedLinePrinter() { swapped() = previous_; }

} // namespace tunedeck::qtdialogs
