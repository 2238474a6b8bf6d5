// What the operator is told of a condition that comes and goes (a detector
// beyond the converter's range, a laser without light): once when it starts,
// and once when it has stayed away for a while, however often it flickers in
// between. A signal sitting at a threshold would otherwise write two lines
// per spectrum for as long as it sits there.
#pragma once

class StateNotice {
public:
    // How long the condition must stay away before its end is said.
    static constexpr double kDefaultQuietSeconds = 60.0;

    enum class Say { Nothing, Started, Ended };

    explicit StateNotice(double quietSeconds = kDefaultQuietSeconds) : quietSeconds_(quietSeconds) {}

    // Whether the condition holds at `now` (monotonic seconds), and what to
    // say of it: Started the first time it holds since it was last said to
    // have ended, Ended once it has not held for the quiet time.
    Say update(bool holds, double now);

    // The operator was told it started and not yet that it ended.
    bool said() const { return said_; }

private:
    double quietSeconds_;
    bool said_ = false;
    // Whether the condition has been away since `awaySince_`.
    bool away_ = false;
    double awaySince_ = 0.0;
};
