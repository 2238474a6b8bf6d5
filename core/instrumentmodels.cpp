/*
 * Builds the table of instrument-model rows once and hands it out by const reference through
 * InstrumentModels::all and InstrumentModels::of. Each row is an InstrumentModel written with
 * designated initializers. Some rows come from helper families (basis, locked basis, three-column
 * CO2) and are then adjusted. Any field a row does not name keeps its default from the header.
 * Lookup scans the rows in order for an exact name and otherwise falls back to the last row, so
 * that row has to stay the empty row of no model-specific behaviour.
 */
#include "core/instrumentmodels.h"

namespace {

using G = CalGroup;

// Console texts shared by the water and N2O calibration groups of the isotope models below; every
// other group passes null.
const char* const kWaterConsole = "In Cal Meas: Current H2O = ";
const char* const kN2OConsole = "In Cal Meas: Current N2O = ";

// The basis family: one basis fitter calibrated on total CH4 and its delta.
InstrumentModel basisModel(const std::string& name, const std::string& totalLabel) {
    // Designated initializers must follow InstrumentModel's declaration order, so a field written
    // out of order does not compile. The single group has flag None, so it is applied after every
    // calibration run. With calAcknowledges false, a completed run neither clears the flags nor
    // lets the sequencer go on.
    return {.name = name,
            .dilutionGas = "CH4",
            .calEntry = CalEntryFamily::Basis,
            .basisTotalLabel = totalLabel,
            .calTrigger = "CH4",
            .calGroups = {{CalGas::None, {"CH4", "DELTA"}, true, G::BasisFitter, 0, "12CH4", nullptr}},
            .calAcknowledges = false,
            .batchLines = {{1, "CH4", "[CH4] = %8.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                           {2, "DELTA", "delta = %8.4f +/- %7.5f (n=%i)\n", 1.0}}};
}

// The CH4 basis models with a line lock on CH4.
InstrumentModel lockedBasisModel(const std::string& name) {
    // The basis family plus the methane lock; its one status line shows the C12 logger's last
    // calibration time under CH4.
    InstrumentModel m = basisModel(name, "Total CH4 in ppm");
    m.lockRule = LockRule::Methane;
    m.logsLockPeak = true;
    m.calStatusLines = {{"CH4", "C12"}};
    return m;
}

// The CO2 isotope models with three table columns.
InstrumentModel carbonDioxide3(const std::string& name, double lockMinimumCO2) {
    // The three table columns match the three isotope labels and the three loggers of the CO2
    // group, so they change together. The water group has threeSigma off and depends on the H2O
    // flag. Completion is told by CO2_DRY.
    return {.name = name,
            .dilutionGas = "CO2",
            .lockRule = LockRule::CarbonDioxide,
            .lockMinimumCO2 = lockMinimumCO2,
            .axisRefit = AxisRefit::CarbonDioxideLines,
            .logsLockPeak = true,
            .axisColumns = 4,
            .feedbackGas = "12CO2",
            .fitParamsAirBroadening = false,
            .isotopeTableColumns = 3,
            .calEntry = CalEntryFamily::Isotope,
            .isotopeGas = CalGas::CO2,
            .isotopeClearedFlags = {CalGas::H2O},
            .isotopeLabels = {"Total CO2 ppm", "d13C", "d18O"},
            .calEntryWater = CalEntryWater::Shown,
            .calTrigger = "CO2_DRY",
            .calGroups = {{CalGas::CO2, {"CO2", "DELTA", "DELTA18"}, true, G::IsotopeTable, 0, "12CO2", nullptr},
                          {CalGas::H2O, {"H2O"}, false, G::MoleculeFitter, 0, "H2O", kWaterConsole}},
            .batchLines = {{1, "CO2", "[CO2] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                           {2, "DELTA", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                           {3, "DELTA18", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0}},
            .calStatusLines = {{"CO2", ""}, {"H2O", "H2O"}}};
}

// A name that appeared twice would resolve to its first row, and the empty row is pushed last.
std::vector<InstrumentModel> makeTable() {
    std::vector<InstrumentModel> t;
    // Ravoc's entries are in ppb. Factor 0.001 turns an entered 320 into 0.32 ppm, and shownFactor
    // 1000 shows a 0.32 ppm calibration value as 320 again.
    t.push_back({.name = "Ravoc",
                 .ringDown = RingDownRule::FixedToControl,
                 .analogOutputGases = {"12CO", "N2O"},
                 .calEntry = CalEntryFamily::Line,
                 .calEntryLines = {{"N2O ppb", 0, "N2O", 1000.0, "N2O", 0.001, CalGas::N2O},
                                   {"CO ppb", 0, "CO", 1000.0, "12CO", 0.001, CalGas::CO}},
                 .calTrigger = "N2O",
                 .calGroups = {{CalGas::N2O, {"N2O"}, true, G::MoleculeFitter, 0, "N2O", nullptr},
                               {CalGas::CO, {"12CO"}, true, G::MoleculeFitter, 0, "12CO", nullptr}},
                 .analogOutputRanges = {{"12CO", 0, 0.001}, {"N2O", 1, 0.001}}});
    // Differs from the carbonDioxide3 rows in four table columns (adding d17O), 48 auxiliary
    // samples per block, the fixed ring-down rule, completion on CO2 rather than CO2_DRY, and no
    // water row in its entry.
    t.push_back({.name = "Pelquist",
                 .ringDown = RingDownRule::FixedToControl,
                 .dilutionGas = "CO2",
                 .auxBlockSamples = 48,
                 .lockRule = LockRule::CarbonDioxide,
                 .lockMinimumCO2 = 100.0,
                 .axisRefit = AxisRefit::CarbonDioxideLines,
                 .logsLockPeak = true,
                 .axisColumns = 4,
                 .feedbackGas = "12CO2",
                 .fitParamsAirBroadening = false,
                 .isotopeTableColumns = 4,
                 .calEntry = CalEntryFamily::Isotope,
                 .isotopeGas = CalGas::CO2,
                 .isotopeClearedFlags = {CalGas::H2O},
                 .isotopeLabels = {"Total CO2 ppm", "d13C", "d18O", "d17O"},
                 .calTrigger = "CO2",
                 .calGroups = {{CalGas::CO2, {"CO2", "DELTA", "DELTA18", "DELTA17"}, true, G::IsotopeTable, 0, "12CO2",
                                nullptr},
                               {CalGas::H2O, {"H2O"}, false, G::MoleculeFitter, 0, "H2O", kWaterConsole}},
                 .batchLines = {{1, "CO2", "[CO2] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                                {2, "DELTA", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                                {3, "DELTA18", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                                {4, "DELTA17", "d17O = %6.4f +/- %7.5f (n=%i)\n", 1.0}},
                 .calStatusLines = {{"CO2", ""}}});
    t.push_back({.name = "Jextor", .ringDown = RingDownRule::TenMicroseconds});
    t.push_back({.name = "Orvesk", .groundByExtrapolation = true});
    {
        // The locked basis model plus the zero level re-estimated from the decay; the block keeps
        // the local row out of the rest of makeTable.
        InstrumentModel sorvane = lockedBasisModel("Sorvane");
        sorvane.groundByExtrapolation = true;
        t.push_back(sorvane);
    }
    // Vonker measures the water its methane and carbon dioxide lines are
    // broadened by: the water (and the methane) go back to the fitters.
    t.push_back({.name = "Vonker",
                 .analogOutputGases = {"12CH4", "12CO2", "H2O"},
                 .feedbackGas = "12CH4",
                 .calEntry = CalEntryFamily::Line,
                 .calEntryLines = {{"CH4 ppm", 0, "CH4", 1.0, "12CH4", 1.0, CalGas::CH4},
                                   {"CO2 ppm", 1, "CO2", 1.0, "12CO2", 1.0, CalGas::CO2},
                                   {"H2O ppm", 0, "H2O", 1.0, "H2O", 1.0, CalGas::H2O}},
                 .calTrigger = "12CH4",
                 .calGroups = {{CalGas::CH4, {"12CH4"}, true, G::MoleculeFitter, 0, "12CH4", nullptr},
                               {CalGas::CO2, {"12CO2"}, true, G::MoleculeFitter, 1, "12CO2", nullptr},
                               {CalGas::H2O, {"H2O"}, true, G::MoleculeFitter, 0, "H2O", nullptr}},
                 .analogOutputRanges = {{"CH4", 0, 1.0}, {"H2O", 1, 1.0}, {"CO2", 2, 1.0}}});
    // Kalmet, Lurvan and Zantor only drive analog outputs, in the listed order, with no
    // calibration entry or completion.
    t.push_back({.name = "Kalmet", .analogOutputGases = {"O2", "12CO2", "H2O"}});
    t.push_back({.name = "Lurvan", .analogOutputGases = {"12CO2", "12CH4", "C2H2"}});
    // Ostrak has a calibration entry but no calTrigger and no groups, so none of its calibration
    // runs completes; only range field 1 is set, from CH4.
    t.push_back({.name = "Ostrak",
                 .analogOutputGases = {"12CH4", "12CO2"},
                 .calEntry = CalEntryFamily::Line,
                 .calEntryLines = {{"CH4 ppm", 0, "CH4", 1.0, "12CH4", 1.0, CalGas::CH4},
                                   {"CO2 ppm", 0, "CO2", 1.0, "12CO2", 1.0, CalGas::CO2}},
                 .analogOutputRanges = {{"CH4", 1, 1.0}}});
    t.push_back({.name = "Zantor", .analogOutputGases = {"12CH4"}});
    // Brevol and Quarnel differ only in name; their row 0 reads Total CH4 ppm, while the locked
    // models read Total CH4 in ppm.
    t.push_back(basisModel("Brevol", "Total CH4 ppm"));
    t.push_back(basisModel("Quarnel", "Total CH4 ppm"));
    t.push_back(lockedBasisModel("Fennick"));
    t.push_back(carbonDioxide3("Mardovan", 100.0));
    // Same row as Mardovan except that a lock step needs ten times the CO2 (1000 against 100).
    t.push_back(carbonDioxide3("Tirzel", 1000.0));
    // The report has a fifth slot, for D15N, a logger outside the four-column N2O group. With
    // CalEntryWater::Calibrated the water group has threeSigma on and depends on its flag like the
    // N2O group.
    t.push_back({.name = "Halvind",
                 .dilutionGas = "N2O",
                 .lockRule = LockRule::NitrousOxide,
                 .axisRefit = AxisRefit::FittedLines,
                 .logsLockPeak = true,
                 .axisColumns = 4,
                 .feedbackGas = "NNO",
                 .fitParamsAirBroadening = false,
                 .isotopeTableColumns = 4,
                 .calEntry = CalEntryFamily::Isotope,
                 .isotopeGas = CalGas::N2O,
                 .isotopeClearedFlags = {CalGas::H2O},
                 .isotopeLabels = {"Total N2O ppm", "d15Na", "d15Nb", "d18O"},
                 .calEntryWater = CalEntryWater::Calibrated,
                 .calTrigger = "N2O",
                 .calGroups = {{CalGas::N2O, {"N2O", "D15NA", "D15NB", "D18O"}, true, G::IsotopeTable, 0, "N2O", nullptr},
                               {CalGas::H2O, {"H2O"}, true, G::MoleculeFitter, 0, "H2O", kWaterConsole}},
                 // The logger holds ppm, the line says ppb.
                 .batchLines = {{1, "N2O", "[N2O] = %6.4f +/- %7.5f ppb (n=%i)\n", 1000.0},
                                {2, "D15NA", "d15Na = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                                {3, "D15NB", "d15Nb = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                                {4, "D18O", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                                {5, "D15N", "d15N = %6.4f +/- %7.5f (n=%i)\n", 1.0}},
                 .calStatusLines = {{"N2O", ""}}});
    // Clears the N2O, H2O and CO2 flags before the entry and applies the water and N2O groups only
    // when they are flagged. It also reports its two lines at batch start, with slots 3 to 5 left
    // as empty lines.
    t.push_back({.name = "Gorvath",
                 .dilutionGas = "CH4",
                 .lockRule = LockRule::MethaneIsotopes,
                 .axisRefit = AxisRefit::FittedLines,
                 .logsLockPeak = true,
                 .axisColumns = 4,
                 .feedbackGas = "12CH4",
                 .fitParamsAirBroadening = false,
                 .isotopeTableColumns = 2,
                 .calEntry = CalEntryFamily::Isotope,
                 .isotopeGas = CalGas::CH4,
                 .isotopeClearedFlags = {CalGas::N2O, CalGas::H2O, CalGas::CO2},
                 .isotopeLabels = {"Total CH4 in ppm", "d13C (per mil)"},
                 .calTrigger = "CH4",
                 .calGroups = {{CalGas::CH4, {"CH4", "D13C"}, true, G::IsotopeTable, 0, "12CH4", nullptr},
                               {CalGas::H2O, {"H2O"}, false, G::MoleculeFitter, 0, "H2O", kWaterConsole},
                               {CalGas::N2O, {"N2O"}, false, G::MoleculeFitter, 0, "N2O", kN2OConsole}},
                 .batchLines = {{1, "CH4", "[CH4] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                                {2, "D13C", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0}},
                 .batchReportAtBatchStart = true,
                 .batchBlankSlots = true,
                 .calStatusLines = {{"CH4", ""}}});
    // Fits coefficients 0 to 2 from the lines with a range, hence three axis columns; it has no
    // calibration entry or completion.
    t.push_back({.name = "Nimbrel",
                 .lockRule = LockRule::WaterIsotopes,
                 .axisRefit = AxisRefit::LinesInRange,
                 .axisColumns = 3,
                 .fitParamsAirBroadening = false,
                 .accessoryStatusColumns = true});
    // An entry without a trigger or groups, so entering an HF value is never followed by a
    // completion.
    t.push_back({.name = "Molvet",
                 .calEntry = CalEntryFamily::Line,
                 .calEntryLines = {{"HF ppm", 0, "HF", 1.0, "HF", 1.0, CalGas::None}}});
    t.push_back({.name = "Pradelle", .hasCalibratePanel = false});
    t.push_back({.name = "Wexmor", .calStatusText = "Zantor last cal date message is broken."});
    // Must stay last: of() returns table.back() for any unknown name, and all() lists this row at
    // the end.
    t.push_back({});  // no model-specific behaviour
    return t;
}

}  // namespace

const std::vector<InstrumentModel>& InstrumentModels::all() {
    // Built once and never changed.
    static const std::vector<InstrumentModel> table = makeTable();
    return table;
}

const InstrumentModel& InstrumentModels::of(const std::string& name) {
    const std::vector<InstrumentModel>& table = all();
    for (const InstrumentModel& model : table) {
        // An empty name never matches here, so looking up "" also ends at the fallback row.
        if (!model.name.empty() && model.name == name) return model;
    }
    // Never empty, because makeTable always pushes the default row.
    return table.back();
}
