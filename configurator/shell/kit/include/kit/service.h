// A named service a screen may call: one std::function slot that the program (or a test)
// fills in. Calling a slot nobody filled never does nothing silently: it reports the
// service's name through the kit's fault report (the log; a test fixture turns it into a
// failure) and throws UnwiredService, which the kit's event boundary catches and logs.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tunedeck::kit {

class UnwiredService : public std::logic_error {
public:
    explicit UnwiredService(const std::string& name)
        : std::logic_error("service not wired: " + name), name_(name) {}
    const std::string& service() const { return name_; }

private:
    std::string name_;
};

// Reports a call of an unwired service (logs it, then runs the installed observer) and
// throws UnwiredService.
[[noreturn]] void unwiredService(const char* name);
// What runs, besides the log line, when an unwired service is called (tests: ADD_FAILURE).
// Returns the observer installed before.
std::function<void(const std::string&)> setUnwiredServiceObserver(std::function<void(const std::string&)> observer);

template <class Signature>
class Service;

template <class R, class... Args>
class Service<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit Service(const char* name) : name_(name) {}

    Service& operator=(Function f) {
        f_ = std::move(f);
        return *this;
    }
    void reset() { f_ = nullptr; }
    bool wired() const { return static_cast<bool>(f_); }
    explicit operator bool() const { return wired(); }
    const char* name() const { return name_; }

    R operator()(Args... args) const {
        if (!f_) unwiredService(name_);
        return f_(std::forward<Args>(args)...);
    }

private:
    const char* name_;
    Function f_;
};

} // namespace tunedeck::kit
