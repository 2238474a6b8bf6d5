// The status with which a start-up that cannot go on ends the program.
//
// A step that cannot go on prints its message (on the stream and in the words
// its callers expect) and throws ShutDown with the exit status; the start-up
// lets it pass, and the program's entry returns that status. It is not a
// std::exception on purpose: its message is already out, and a handler that
// reports failures must not report it a second time.
#pragma once

#include <cstdlib>

namespace vrel {

class ShutDown {
public:
    explicit ShutDown(int status = EXIT_FAILURE) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace vrel
