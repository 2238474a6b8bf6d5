#include "app/calentry.h"

#include <cstdio>
#include <iostream>

#include "core/vreltypes.h"
#include "fit/fitfactoryabstractclass.h"
#include "fit/isocaltable.h"
#include "lines/spectraabstractclass.h"
#include "platform/clx/clx.h"

namespace {

// The calibration value of description `desc` in the calibration values of
// laser `laser`'s model; 0 when the model or the description is missing.
double calValue(const VRELDAQType& daq, std::size_t laser, const std::string& desc, const std::string& model) {
    if (laser >= daq.spectrumModels.size() || daq.spectrumModels[laser] == nullptr) {
        std::cerr << model << " calibration entry: laser " << laser << " has no spectrum model; its " << desc
                  << " value starts at 0." << std::endl;
        return 0.0;
    }
    const std::map<std::string, double> values = daq.spectrumModels[laser]->getCalConc();
    const auto it = values.find(desc);
    return it == values.end() ? 0.0 : it->second;
}

struct LineSpec {
    const char* label;
    std::size_t laser;
    const char* desc;
    double shownFactor;  // calibration value to the text shown
    moleculeName molecule;
    double factor;  // entered value to ppm
    bool CalFlags::*flag;
};

std::vector<LineSpec> lineSpecs(const std::string& m) {
    if (m == "Vonker")
        return {{"CH4 ppm", 0, "CH4", 1.0, MOL_12CH4, 1.0, &CalFlags::calCH4},
                {"CO2 ppm", 1, "CO2", 1.0, MOL_12CO2, 1.0, &CalFlags::calCO2},
                {"H2O ppm", 0, "H2O", 1.0, MOL_H2O, 1.0, &CalFlags::calH2O}};
    if (m == "Ravoc")
        return {{"N2O ppb", 0, "N2O", 1000.0, MOL_N2O, 0.001, &CalFlags::calN2O},
                {"CO ppb", 0, "CO", 1000.0, MOL_12CO, 0.001, &CalFlags::calCO}};
    if (m == "Ostrak")
        return {{"CH4 ppm", 0, "CH4", 1.0, MOL_12CH4, 1.0, &CalFlags::calCH4},
                {"CO2 ppm", 0, "CO2", 1.0, MOL_12CO2, 1.0, &CalFlags::calCO2}};
    if (m == "Molvet") return {{"HF ppm", 0, "HF", 1.0, MOL_HF, 1.0, nullptr}};
    return {};
}

}  // namespace

std::string formatDelta(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%8.3f", value);
    return clx::CDecimalPoint(text);
}

CalEntry::CalEntry(const std::string& model, VRELDAQType& daq, CalFlags& flags) : model_(model) {
    const CalEntryFamily family = calEntryFamily(model);
    if (family == CalEntryFamily::Basis) {
        // The first two basis sets of laser 0 are the major and the
        // carbon-13 CH4.
        double c1 = 0.0, c2 = 0.0;
        std::vector<std::string> names;
        if (!daq.spectrumModels.empty() && daq.spectrumModels[0] != nullptr) names = daq.spectrumModels[0]->gettype();
        if (names.size() < 2) {
            std::cerr << model << " calibration entry: laser 0's model has " << names.size()
                      << " basis sets, not the two CH4 sets; the values start at 0." << std::endl;
        } else {
            c1 = calValue(daq, 0, names[0], model);
            c2 = calValue(daq, 0, names[1], model);
        }
        const bool brevol = model == "Brevol" || model == "Quarnel";
        rows[0] = {true, false, brevol ? "Total CH4 ppm" : "Total CH4 in ppm", clx::FloatToStr(c1 + c2), false};
        rows[1] = {true, false, "Delta", formatDelta(physicalConsts::isotopeConcsToDel("PDB_CARBON", c1, c2)), false};
        family_ = family;
    } else if (family == CalEntryFamily::Line) {
        const std::vector<LineSpec> specs = lineSpecs(model);
        for (std::size_t r = 0; r < specs.size(); ++r) {
            const LineSpec& s = specs[r];
            CalEntryRow& row = rows[r];
            row.shown = true;
            row.boxShown = s.flag != nullptr;
            row.label = s.label;
            row.text = clx::FloatToStr(calValue(daq, s.laser, s.desc, model) * s.shownFactor);
            row.checked = s.flag != nullptr && flags.*s.flag;
            lineRows_[r] = {s.molecule, s.factor, s.flag};
        }
        family_ = family;
    } else if (family == CalEntryFamily::Isotope) {
        if (daq.isoCalTable == nullptr) {
            std::cerr << model << " has no isotope calibration table: no calibration-gas entry." << std::endl;
            return;
        }
        std::vector<std::string> labels;
        if (model == "Mardovan" || model == "Tirzel") {
            flags.calCO2 = true;
            flags.calH2O = false;
            mainFlag_ = &CalFlags::calCO2;
            isotopeColumns_ = 3;
            labels = {"Total CO2 ppm", "d13C", "d18O"};
        } else if (model == "Pelquist") {
            flags.calCO2 = true;
            flags.calH2O = false;
            mainFlag_ = &CalFlags::calCO2;
            isotopeColumns_ = 4;
            labels = {"Total CO2 ppm", "d13C", "d18O", "d17O"};
        } else if (model == "Halvind") {
            flags.calN2O = true;
            flags.calH2O = false;
            mainFlag_ = &CalFlags::calN2O;
            isotopeColumns_ = 4;
            labels = {"Total N2O ppm", "d15Na", "d15Nb", "d18O"};
            halvindWater_ = true;
        } else {  // Gorvath
            flags.calCH4 = true;
            flags.calN2O = flags.calH2O = flags.calCO2 = false;
            mainFlag_ = &CalFlags::calCH4;
            isotopeColumns_ = 2;
            labels = {"Total CH4 in ppm", "d13C (per mil)"};
        }
        const std::vector<double> gas = daq.isoCalTable->getCalGas();
        if (static_cast<int>(gas.size()) < isotopeColumns_) {
            std::cerr << model << " calibration entry: the isotope table holds " << gas.size()
                      << " calibration-gas values, not " << isotopeColumns_ << "; the missing ones start at 0."
                      << std::endl;
        }
        auto element = [&gas](int k) { return k < static_cast<int>(gas.size()) ? gas[static_cast<std::size_t>(k)] : 0.0; };
        const bool mainFlag = flags.*mainFlag_;
        for (int r = 0; r < isotopeColumns_; ++r) {
            CalEntryRow& row = rows[static_cast<std::size_t>(r)];
            row.shown = true;
            row.label = labels[static_cast<std::size_t>(r)];
            row.text = r == 0 ? clx::FloatToStr(element(0)) : formatDelta(element(r));
            // Row 0's box decides for the whole vector; Halvind shows the
            // same state on each delta row.
            row.boxShown = r == 0 || halvindWater_;
            row.checked = row.boxShown && mainFlag;
        }
        if (model == "Mardovan" || model == "Tirzel" || halvindWater_) {
            CalEntryRow& water = rows[halvindWater_ ? 4 : 3];
            water.shown = true;
            water.label = halvindWater_ ? "H2O" : "Total H2O ppm";
            water.text = clx::FloatToStr(calValue(daq, 0, "H2O", model));
            water.boxShown = halvindWater_;
            water.checked = halvindWater_ && flags.calH2O;
        }
        family_ = family;
    }
}

bool CalEntry::rowRead_(int r) const {
    const CalEntryRow& row = rows[static_cast<std::size_t>(r)];
    switch (family_) {
        case CalEntryFamily::Basis: return r < 2;
        case CalEntryFamily::Line:
            return row.shown && (lineRows_[static_cast<std::size_t>(r)].flag == nullptr || row.checked);
        case CalEntryFamily::Isotope:
            if (r < isotopeColumns_) return rows[0].checked;
            return halvindWater_ && r == 4 && row.checked;
        case CalEntryFamily::None: break;
    }
    return false;
}

double CalEntry::value_(int r) const { return clx::StrToFloat(rows[static_cast<std::size_t>(r)].text); }

int CalEntry::invalidRow() const {
    for (int r = 0; r < kRows; ++r) {
        if (!rowRead_(r)) continue;
        try {
            (void)value_(r);
        } catch (const clx::EConvertError&) {
            return r;
        }
    }
    return -1;
}

std::string CalEntry::refusal(int r) const {
    if (r < 0 || r >= kRows) return {};
    const CalEntryRow& row = rows[static_cast<std::size_t>(r)];
    return "\"" + row.text + "\" is not a number. Please correct " + row.label + ".";
}

std::map<std::string, double> CalEntry::basisGas() const {
    if (family_ != CalEntryFamily::Basis) return {};
    return {{"totalPPM", value_(0)}, {"delta", value_(1)}};
}

std::map<moleculeName, double> CalEntry::moleculeGas() const {
    std::map<moleculeName, double> gas;
    if (family_ == CalEntryFamily::Line) {
        for (int r = 0; r < kRows; ++r) {
            if (rowRead_(r)) {
                const LineRow& line = lineRows_[static_cast<std::size_t>(r)];
                gas[line.molecule] = value_(r) * line.factor;
            }
        }
    } else if (family_ == CalEntryFamily::Isotope && halvindWater_ && rowRead_(4)) {
        gas[MOL_H2O] = value_(4);
    }
    return gas;
}

std::vector<double> CalEntry::isotopeGas() const {
    std::vector<double> gas;
    if (family_ != CalEntryFamily::Isotope || !rows[0].checked) return gas;
    for (int r = 0; r < isotopeColumns_; ++r) gas.push_back(value_(r));
    return gas;
}

void CalEntry::apply(VRELDAQType& daq, CalFlags& flags) const {
    if (!valid() || invalidRow() >= 0) return;
    switch (family_) {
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
                if (rows[static_cast<std::size_t>(r)].shown && line.flag != nullptr)
                    flags.*line.flag = rows[static_cast<std::size_t>(r)].checked;
            }
            break;
        case CalEntryFamily::Isotope:
            if (rows[0].checked) {
                if (daq.isoCalTable != nullptr) daq.isoCalTable->setCalGas(isotopeGas());
                flags.*mainFlag_ = true;
            } else {
                flags.*mainFlag_ = false;
            }
            if (halvindWater_) flags.calH2O = rows[4].checked;
            break;
        case CalEntryFamily::None: return;
    }
    const std::map<moleculeName, double> gas = moleculeGas();
    for (fitFactoryAbstractClass* fitter : daq.fitFactories) {
        if (fitter != nullptr) fitter->setCalGasConcentrations(gas);
    }
}
