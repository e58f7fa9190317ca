// Change guards. A window that sets its own lists, options or check boxes from polled state
// raises a window-level flag (mProgramChange, mSettingControls, mSuppressClicks ...) while it
// does so; its Click handlers return at once while the flag is set, so the program's own
// changes send nothing to the drive. gSuppressEvents is the program-wide flag of the same
// kind (the enable-state read holds it at -1 while it selects a screen's enable options).
#pragma once

#include <cstdint>

namespace tunedeck::kit {

// Sets `flag` to `value` for the life of the guard and then puts back what it held before,
// on every way out, so nested guards and a handler that throws leave the flag as it was.
template <class T>
class ChangeGuard {
public:
    explicit ChangeGuard(T& flag, T value = T(1)) : flag_(flag), saved_(flag) { flag_ = value; }
    ~ChangeGuard() { flag_ = saved_; }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    T& flag_;
    T saved_;
};

// The program-wide event-suppress flag; 0 lets Click handlers act. Until the program binds
// its own variable (bindSuppressEvents), the kit keeps one of its own.
int16_t& gSuppressEvents();
// Makes `programFlag` the one flag the kit reads and sets (it must outlive the kit's use).
void bindSuppressEvents(int16_t& programFlag);
inline bool eventsSuppressed() { return gSuppressEvents() != 0; }

// Holds gSuppressEvents at `value` (the original's -1) for the life of the guard.
class SuppressEvents : public ChangeGuard<int16_t> {
public:
    explicit SuppressEvents(int16_t value = -1) : ChangeGuard<int16_t>(gSuppressEvents(), value) {}
};

} // namespace tunedeck::kit
