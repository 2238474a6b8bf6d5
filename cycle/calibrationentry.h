// The calibration-gas entry of each instrument model as plain data: which of
// the entry form's five rows it shows, their labels, the values they start
// with and the "Calibrate" boxes; and what the rows, once the operator has
// corrected them, hand to the flags, the isotope table and the fitters.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/instrumentmodels.h"
#include "cycle/prompts.h"
#include "lines/physicalconsts.h"

struct VRELDAQType;

// How the entry form writes a value into a field and reads a field's text
// (no value when the text is not a number).
struct EntryNumbers {
    std::function<std::string(double)> text;
    std::function<std::optional<double>(const std::string&)> value;
};

struct CalEntryRow {
    bool shown = false;     // label and field
    bool boxShown = false;  // the "Calibrate" box
    std::string label;
    std::string text;
    bool checked = false;
};

class CalibrationEntry {
public:
    static constexpr int kRows = 5;

    // The entry of `model` over the instrument's spectrum models and isotope
    // table. The isotope models preset their flags here, before the form is
    // shown. A model without an entry gives an entry that is not valid(); so
    // does an isotope model without its table (reported on standard error).
    CalibrationEntry(const std::string& model, VRELDAQType& daq, CalFlags& flags, EntryNumbers numbers);

    bool valid() const { return family_ != CalEntryFamily::None; }
    CalEntryFamily family() const { return family_; }

    // What the form shows; the caller copies the operator's texts and boxes
    // back into it.
    std::array<CalEntryRow, kRows> rows;

    // The first row whose text will be read but is not a number, or -1.
    int invalidRow() const;
    // The refusal the form shows for that row.
    std::string refusal(int row) const;

    // Hands the rows on: sets or clears the flags, stores the isotope
    // table's calibration-gas vector and gives every fitter, in order, its
    // copy of the calibration-gas map. Only when invalidRow() is -1.
    void apply(VRELDAQType& daq, CalFlags& flags) const;

    // What apply hands on (for the console and for tests).
    std::map<std::string, double> basisGas() const;
    std::map<moleculeName, double> moleculeGas() const;
    std::vector<double> isotopeGas() const;

private:
    struct LineRow {
        moleculeName molecule;
        double factor;  // entered value to ppm
        CalGas flag;    // None: no box, always handed on
    };
    // Reads and converts row r; only for rows invalidRow() accepts.
    double value_(int row) const;
    bool rowRead_(int row) const;

    EntryNumbers numbers_;
    CalEntryFamily family_ = CalEntryFamily::None;
    std::string model_;
    std::array<LineRow, kRows> lineRows_{};
    int isotopeColumns_ = 0;  // n of the isotope table
    CalGas mainFlag_ = CalGas::None;
    bool waterRow_ = false;  // row 4 holds H2O with its own box
};

// "%8.3f" of a value, with a decimal point.
std::string formatDelta(double value);
