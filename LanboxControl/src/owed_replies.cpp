#include "lanbox/owed_replies.h"

namespace tunedeck::lanbox {

namespace {

// How long ago `then` was on `c`. A moment ahead of the clock's time was read from another
// clock (a test put its own in place of the one the link ran on), whose time base says
// nothing about this one's: it counts as long past.
clock::Duration since(clock::Clock& c, clock::TimePoint then) {
    const auto now = c.now();
    return now >= then ? now - then : clock::Duration::max();
}

} // namespace

bool OwedReplies::giveUp(Stop how, clock::Duration pause, clock::Clock& c) {
    // Owing a reply that the controller ended would take the next command's reply for its
    // rest, and so on for every command after: it costs its own command only.
    if (how == Stop::Stalled) return false;
    const auto now = c.now();
    Debt debt;
    debt.pause = pause;
    if (how == Stop::Cut) {
        debt.begun = true;
        debt.lastFrame = now;
    }
    owed_.push_back(debt);
    lastActivity_ = now;
    return true;
}

bool OwedReplies::headStopped(clock::Clock& c) const {
    // Only the oldest debt takes frames, so only it can have begun.
    if (owed_.empty() || !owed_.front().begun) return false;
    return since(c, owed_.front().lastFrame) >= owed_.front().pause;
}

size_t OwedReplies::settle(clock::Clock& c) {
    size_t stopped = 0;
    for (; headStopped(c); ++stopped) owed_.pop_front();
    return stopped;
}

OwedReplies::Taken OwedReplies::take(bool prompt, clock::Clock& c) {
    Taken taken;
    taken.stopped = settle(c);
    if (owed_.empty()) return taken;
    // The controller answers its commands in order: until the 'P' frame of a command that
    // was given up has come, every reply frame is that command's.
    const auto now = c.now();
    taken.late = true;
    ++dropped_;
    lastActivity_ = now;
    if (prompt) {
        owed_.pop_front();
        taken.paid = true;
        return taken;
    }
    Debt& head = owed_.front();
    head.begun = true;
    head.lastFrame = now;
    return taken;
}

size_t OwedReplies::writeOffUnpaid(clock::Clock& c) {
    if (owed_.empty() || since(c, lastActivity_) < writeOff_) return 0;
    const size_t n = owed_.size();
    owed_.clear();
    return n;
}

size_t OwedReplies::owed(clock::Clock& c) const {
    return owed_.size() - (headStopped(c) ? 1 : 0);
}

std::optional<clock::TimePoint> OwedReplies::comingUntil() const {
    if (owed_.empty() || !owed_.front().begun) return std::nullopt;
    return owed_.front().lastFrame + owed_.front().pause;
}

} // namespace tunedeck::lanbox
