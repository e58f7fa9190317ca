// The program's line printer: listings printed a line at a time on the printer the print
// dialogs last set up (QtProvider::printer()). A test swaps in a recording printer.
#pragma once

#include <string>
#include <vector>

namespace tunedeck::qtdialogs {

class LinePrinter {
public:
    virtual ~LinePrinter() = default;
    // Starts a document; false when the printer cannot be used.
    virtual bool begin() = 0;
    // One line (Windows-1252 bytes, no line end).
    virtual void printLine(const std::string& line) = 0;
    // Ends the document; false when printing failed.
    virtual bool end() = 0;
};

// The printer in force: the one swapped in, else the printer of the Qt dialogs provider.
LinePrinter& linePrinter();

// `lines` as one document on the printer in force, the busy pointer advanced after each line;
// false when the printer could not be used or the document failed. The program wires it as
// the screens' line printer (ShellServices::printLines).
bool printDocument(const std::vector<std::string>& lines);

// Records the lines of each document (tests).
class RecordingLinePrinter : public LinePrinter {
public:
    bool begin() override {
        documents.emplace_back();
        return !fail;
    }
    void printLine(const std::string& line) override { documents.back().push_back(line); }
    bool end() override { return !fail; }
    std::vector<std::vector<std::string>> documents;
    bool fail = false;
};

// Puts `printer` in force for its life.
class ScopedLinePrinter {
public:
    explicit ScopedLinePrinter(LinePrinter& printer);
    ~ScopedLinePrinter();
    ScopedLinePrinter(const ScopedLinePrinter&) = delete;
    ScopedLinePrinter& operator=(const ScopedLinePrinter&) = delete;

private:
    LinePrinter* previous_;
};

} // namespace tunedeck::qtdialogs
