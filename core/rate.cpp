/*
 * Builds a Rate by storing each argument as given, without checks, moving the icon root and file
 * in.
 */
#include "core/rate.h"

Rate::Rate(rateID id, int nAvg, int nFits, int estIters, int nIters, int stride, std::string iconRoot,
           std::string iconFile)
    : nAvg_(nAvg),
      nFits_(nFits),
      nIters_(nIters),
      estIters_(estIters),
      stride_(stride),
      id_(id),
      iconRoot_(std::move(iconRoot)),
      iconFile_(std::move(iconFile)) {}
