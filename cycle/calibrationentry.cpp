/*
 * Builds the calibration-gas entry form for an instrument model, then turns the operator's
 * corrected rows back into calibration flags, the isotope table's gas vector and the fitters'
 * concentration maps. The constructor picks the family from the model's row and fills `rows` from
 * the spectrum models' calibration values (Basis, Line) or from the isotope table (Isotope). It
 * also records the per-family state (lineRows_, isotopeColumns_, mainFlag_, waterRow_) that the
 * later methods read. The caller copies the edited texts and boxes back into `rows`, checks
 * invalidRow(), and calls apply; apply does nothing while a read row does not parse. rowRead_ is
 * the one rule for which rows are read, so invalidRow, moleculeGas and apply agree on the same
 * set.
 */
#include "cycle/calibrationentry.h"

#include <charconv>
#include <iostream>
#include <stdexcept>

#include "core/vreltypes.h"
#include "fit/fitfactoryabstractclass.h"
#include "fit/isocaltable.h"
#include "lines/spectraabstractclass.h"

namespace {

// The calibration value of description `desc` in the calibration values of
// laser `laser`'s model; 0 when the model or the description is missing.
double calValue(const VRELDAQType& daq, std::size_t laser, const std::string& desc, const std::string& model) {
    // Covers both a laser index past the model list and an empty model slot; either way the field
    // starts at 0 and construction goes on.
    if (laser >= daq.spectrumModels.size() || daq.spectrumModels[laser] == nullptr) {
        std::cerr << model << " calibration entry: laser " << laser << " has no spectrum model; its " << desc
                  << " value starts at 0." << std::endl;
        return 0.0;
    }
    const std::map<std::string, double> values = daq.spectrumModels[laser]->getCalConc();
    // A description the model's map does not hold also gives 0, but without a report.
    const auto it = values.find(desc);
    return it == values.end() ? 0.0 : it->second;
}

}  // namespace

// std::to_chars ignores the locale, so the point is always '.'. The fixed text with three decimals
// is left-padded with spaces to width 8 and never cut: -12.5 gives "-12.500" (7 chars), padded to
// " -12.500"; 1234.5678 gives "1234.568" with no padding.
std::string formatDelta(double value) {
    // As printf's "%8.3f" in the C locale, whatever locale is in force.
    char text[400];
    // Fixed notation of the largest double has 309 integer digits; with sign, point and three
    // decimals it stays well under the 400 bytes.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    std::string shown(text, end.ptr);
    if (shown.size() < 8) shown.insert(0, 8 - shown.size(), ' ');
    return shown;
}

CalibrationEntry::CalibrationEntry(const std::string& model, VRELDAQType& daq, CalFlags& flags, EntryNumbers numbers)
    : numbers_(std::move(numbers)), model_(model) {
    const InstrumentModel& instrument = InstrumentModels::of(model);
    const CalEntryFamily family = instrument.calEntry;
    // Basis shows the two CH4 sets' total in row 0 and their carbon delta in row 1, neither with a
    // box; rows 2 to 4 keep their default of not shown.
    if (family == CalEntryFamily::Basis) {
        // The first two basis sets of laser 0 are the major and the
        // carbon-13 CH4.
        double c1 = 0.0, c2 = 0.0;
        std::vector<std::string> names;
        if (!daq.spectrumModels.empty() && daq.spectrumModels[0] != nullptr) names = daq.spectrumModels[0]->gettype();
        // With fewer than two basis sets both values stay 0, so row 0 shows a total of 0 and row 1
        // the delta of (0, 0).
        if (names.size() < 2) {
            std::cerr << model << " calibration entry: laser 0's model has " << names.size()
                      << " basis sets, not the two CH4 sets; the values start at 0." << std::endl;
        } else {
            c1 = calValue(daq, 0, names[0], model);
            c2 = calValue(daq, 0, names[1], model);
        }
        rows[0] = {true, false, instrument.basisTotalLabel, numbers_.text(c1 + c2), false};
        rows[1] = {true, false, "Delta", formatDelta(physicalConsts::isotopeConcsToDel("PDB_CARBON", c1, c2)), false};
        // family_ is set last in each branch, so the isotope branch's early return leaves it at
        // None and the entry is not valid().
        family_ = family;
    } else if (family == CalEntryFamily::Line) {
        // One row per configured line, in order; lines beyond the five rows are dropped.
        for (std::size_t r = 0; r < instrument.calEntryLines.size() && r < rows.size(); ++r) {
            const CalEntryLine& s = instrument.calEntryLines[r];
            // A null flag pointer hides the row's box and leaves it unchecked.
            const bool* flag = flags.flag(s.flag);
            CalEntryRow& shown = rows[r];
            shown.shown = true;
            shown.boxShown = flag != nullptr;
            shown.label = s.label;
            // The field shows the calibration value times shownFactor, while moleculeGas hands on
            // the entered text times `factor`. Example: a calibration value of 0.4 with
            // shownFactor 1000 starts the field at numbers_.text(400).
            shown.text = numbers_.text(calValue(daq, static_cast<std::size_t>(s.laser), s.description, model) *
                                       s.shownFactor);
            shown.checked = flag != nullptr && *flag;
            // Kept per row because `rows` carries only texts and boxes; moleculeGas and apply need
            // the molecule, factor and flag.
            lineRows_[r] = {physicalConsts::getMoleculeEnum(s.molecule), s.factor, s.flag};
        }
        family_ = family;
    } else if (family == CalEntryFamily::Isotope) {
        if (daq.isoCalTable == nullptr) {
            std::cerr << model << " has no isotope calibration table: no calibration-gas entry." << std::endl;
            return;
        }
        // The flags are preset before the rows are built, so the boxes below show the preset main
        // flag.
        mainFlag_ = instrument.isotopeGas;
        *flags.flag(mainFlag_) = true;
        for (CalGas cleared : instrument.isotopeClearedFlags) *flags.flag(cleared) = false;
        isotopeColumns_ = instrument.isotopeTableColumns;
        const std::vector<std::string>& labels = instrument.isotopeLabels;
        waterRow_ = instrument.calEntryWater == CalEntryWater::Calibrated;
        const std::vector<double> gas = daq.isoCalTable->getCalGas();
        // A short table is reported once here; element() then gives 0 for each missing index.
        if (static_cast<int>(gas.size()) < isotopeColumns_) {
            std::cerr << model << " calibration entry: the isotope table holds " << gas.size()
                      << " calibration-gas values, not " << isotopeColumns_ << "; the missing ones start at 0."
                      << std::endl;
        }
        auto element = [&gas](int k) { return k < static_cast<int>(gas.size()) ? gas[static_cast<std::size_t>(k)] : 0.0; };
        const bool mainFlag = *flags.flag(mainFlag_);
        for (int r = 0; r < isotopeColumns_; ++r) {
            CalEntryRow& shown = rows[static_cast<std::size_t>(r)];
            shown.shown = true;
            shown.label = labels[static_cast<std::size_t>(r)];
            // Row 0 holds a concentration and goes through the form's number text; the later rows
            // are deltas in the fixed %8.3f form.
            shown.text = r == 0 ? numbers_.text(element(0)) : formatDelta(element(r));
            // Row 0's box decides for the whole vector; a model whose water
            // row has its own box shows the same state on each delta row.
            shown.boxShown = r == 0 || waterRow_;
            shown.checked = shown.boxShown && mainFlag;
        }
        // Calibrated puts water at row 4 with its own box, which rowRead_ reads. Any other value
        // except None puts a box-less display row at 3, which is never read.
        if (instrument.calEntryWater != CalEntryWater::None) {
            CalEntryRow& water = rows[waterRow_ ? 4 : 3];
            water.shown = true;
            water.label = waterRow_ ? "H2O" : "Total H2O ppm";
            water.text = numbers_.text(calValue(daq, 0, "H2O", model));
            water.boxShown = waterRow_;
            water.checked = waterRow_ && flags.calH2O;
        }
        family_ = family;
    }
}

// Basis reads rows 0 and 1 always. Line reads a shown row that has no flag, or one that is
// checked. Isotope reads every vector row only when row 0 is checked, and row 4 only as a
// calibrated, checked water row. A row that is not read may hold any text.
bool CalibrationEntry::rowRead_(int r) const {
    const CalEntryRow& row = rows[static_cast<std::size_t>(r)];
    switch (family_) {
        case CalEntryFamily::Basis: return r < 2;
        case CalEntryFamily::Line:
            return row.shown && (lineRows_[static_cast<std::size_t>(r)].flag == CalGas::None || row.checked);
        case CalEntryFamily::Isotope:
            if (r < isotopeColumns_) return rows[0].checked;
            return waterRow_ && r == 4 && row.checked;
        case CalEntryFamily::None: break;
    }
    return false;
}

// Throws std::invalid_argument on text that does not parse. The public getters that call it can
// therefore throw before invalidRow() is -1; apply avoids this by checking first.
double CalibrationEntry::value_(int r) const {
    const std::optional<double> value = numbers_.value(rows[static_cast<std::size_t>(r)].text);
    if (!value) throw std::invalid_argument("\"" + rows[static_cast<std::size_t>(r)].text + "\" is not a number");
    return *value;
}

// Rows are scanned in order and the first failure wins. When no row is read, the result is also
// -1.
int CalibrationEntry::invalidRow() const {
    for (int r = 0; r < kRows; ++r) {
        if (rowRead_(r) && !numbers_.value(rows[static_cast<std::size_t>(r)].text)) return r;
    }
    return -1;
}

std::string CalibrationEntry::refusal(int r) const {
    // Out-of-range rows, including invalidRow()'s -1, give an empty refusal.
    if (r < 0 || r >= kRows) return {};
    const CalEntryRow& row = rows[static_cast<std::size_t>(r)];
    return "\"" + row.text + "\" is not a number. Please correct " + row.label + ".";
}

std::map<std::string, double> CalibrationEntry::basisGas() const {
    if (family_ != CalEntryFamily::Basis) return {};
    return {{"totalPPM", value_(0)}, {"delta", value_(1)}};
}

// Two line rows for the same molecule leave the later row's value in the map.
std::map<moleculeName, double> CalibrationEntry::moleculeGas() const {
    std::map<moleculeName, double> gas;
    if (family_ == CalEntryFamily::Line) {
        for (int r = 0; r < kRows; ++r) {
            if (rowRead_(r)) {
                const LineRow& line = lineRows_[static_cast<std::size_t>(r)];
                gas[line.molecule] = value_(r) * line.factor;
            }
        }
    } else if (family_ == CalEntryFamily::Isotope && waterRow_ && rowRead_(4)) {
        gas[MOL_H2O] = value_(4);
    }
    return gas;
}

std::vector<double> CalibrationEntry::isotopeGas() const {
    std::vector<double> gas;
    // Empty unless the isotope vector's box is checked. Otherwise it holds one entry per column,
    // row 0's concentration first and the deltas as entered.
    if (family_ != CalEntryFamily::Isotope || !rows[0].checked) return gas;
    for (int r = 0; r < isotopeColumns_; ++r) gas.push_back(value_(r));
    return gas;
}

void CalibrationEntry::apply(VRELDAQType& daq, CalFlags& flags) const {
    // Nothing is changed at all while any read row fails to parse.
    if (!valid() || invalidRow() >= 0) return;
    switch (family_) {
        // Basis hands on its two-key map and returns. Line and Isotope fall through to the
        // molecule map below.
        case CalEntryFamily::Basis: {
            const std::map<std::string, double> gas = basisGas();
            for (fitFactoryAbstractClass* fitter : daq.fitFactories) {
                if (fitter != nullptr) fitter->setCalGasConcentrations(gas);
            }
            return;
        }
        case CalEntryFamily::Line:
            for (int r = 0; r < kRows; ++r) {
                const LineRow& line = lineRows_[static_cast<std::size_t>(r)];
                // Only shown rows with a flag write their box back; other flags keep their values.
                if (bool* flag = flags.flag(line.flag); rows[static_cast<std::size_t>(r)].shown && flag != nullptr)
                    *flag = rows[static_cast<std::size_t>(r)].checked;
            }
            break;
        case CalEntryFamily::Isotope:
            if (rows[0].checked) {
                if (daq.isoCalTable != nullptr) daq.isoCalTable->setCalGas(isotopeGas());
                *flags.flag(mainFlag_) = true;
            } else {
                *flags.flag(mainFlag_) = false;
            }
            if (waterRow_) flags.calH2O = rows[4].checked;
            break;
        case CalEntryFamily::None: return;
    }
    // Every fitter receives this map, even when it is empty (an isotope model without a water
    // row).
    const std::map<moleculeName, double> gas = moleculeGas();
    for (fitFactoryAbstractClass* fitter : daq.fitFactories) {
        if (fitter != nullptr) fitter->setCalGasConcentrations(gas);
    }
}
