// The calibration-gas entry as the entry form shows it: numbers in its
// fields are written and read as the form's number texts.
#pragma once

#include <string>

#include "cycle/calibrationentry.h"

class CalEntry : public CalibrationEntry {
public:
    CalEntry(const std::string& model, VRELDAQType& daq, CalFlags& flags);
};
