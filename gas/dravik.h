// A water-vapour standard source that can take the sample inlet over from
// the multi-inlet manifold. This program never creates one: the manifold and
// the data-file rows only ask, through a pointer that stays null, about what
// is declared here.
#pragma once

#include <cstdint>
#include <string>

class Dravik {
public:
    bool isEnabled() const { return enabled; }

    bool enabled = false;
    std::int32_t portNumber = 0;  // the inlet port it feeds
    bool kezCycleDone = false;    // set by the manifold when a full cycle ends
    std::string portDescription;
};
