// Input the kit makes anew from the window system's and hands on as the window system's own.
// Inside the kit only.
#pragma once

#include <QEvent>

#include <utility>

namespace tunedeck::kit {

// The toolkit gives the focus, grabs the pointer and passes input on to a parent only for the
// window system's own input (a spontaneous event). An event the kit builds anew from one (its
// position mapped to another widget, its autorepeat flag put right) takes that standing from
// the event it was made from, and nothing else of it: it is built from E's own arguments, of
// the same type as the one it comes from.
template <class E>
class LikeWindowSystems : public E {
public:
    template <class... Args>
    explicit LikeWindowSystems(const QEvent& from, Args&&... args) : E(std::forward<Args>(args)...) {
        const bool accepted = this->isAccepted();
        // The event base's own part (its type, which is the same, and its flags).
        QEvent::operator=(from);
        this->setAccepted(accepted);
    }
};

} // namespace tunedeck::kit
