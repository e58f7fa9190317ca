// The kit's boundary for faults. A handler, a poll pass or a screen's event that throws must
// not end the program: where the kit calls into a screen (poll passes, the control handlers
// it runs, every event the application delivers) the exception is caught, logged with where
// it happened, the program-wide event-suppress flag is put back to what it held before the
// call, and the screen keeps running.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tunedeck::kit {

// Where faults are reported: stderr by default; tests install their own (returns the one
// installed before).
using FaultLog = std::function<void(const std::string& line)>;
FaultLog setFaultLog(FaultLog log);
void logFault(const std::string& line);

// Runs `action`; an exception it throws is logged as "<where>: <what>" and swallowed, and
// gSuppressEvents is put back to its value before the call. False when it threw.
bool guarded(const char* where, const std::function<void()>& action);

// The program's application object: every event delivery runs at the kit's boundary.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tunedeck::kit
