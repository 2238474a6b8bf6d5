#include "core/statenotice.h"

StateNotice::Say StateNotice::update(bool holds, double now) {
    if (holds) {
        away_ = false;
        if (said_) return Say::Nothing;
        said_ = true;
        return Say::Started;
    }
    if (!said_) return Say::Nothing;
    // A clock that went back (it never should) restarts the quiet time
    // rather than ending it early.
    if (!away_ || now < awaySince_) {
        away_ = true;
        awaySince_ = now;
    }
    if (now - awaySince_ < quietSeconds_) return Say::Nothing;
    said_ = false;
    away_ = false;
    return Say::Ended;
}
