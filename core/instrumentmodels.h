// What differs between instrument models. The bootstrap value INST_NAME
// names the model; code that behaves by model looks the name up here at the
// point of use, exactly and with case, and asks the row. A name the table
// does not hold gets the row of no model-specific behaviour (every field at
// its default), as do names that differ only in case.
#pragma once

#include <string>
#include <vector>

// A gas whose calibration value the operator entered (a calibration flag).
enum class CalGas { None, CH4, H2O, CO2, N2O, CO };

// The calibration-gas entry: the basis family gives total CH4 and its
// delta, the line models one concentration per molecule, the isotope models
// their table's calibration-gas vector.
enum class CalEntryFamily { None, Basis, Line, Isotope };

// Laser 0's ring-down time after the ring-down fits: the general sign rule
// of the ring-down control value, fixed to that value (sign included), or
// 10 us on both lasers while the value is not negative.
enum class RingDownRule { General, FixedToControl, TenMicroseconds };

// The line-lock rule: which results must pass before a lock step runs.
enum class LockRule {
    None,
    WaterIsotopes,    // H2O, H2O18 and HOD, outside NORMAL cycles, with the etalon loop
    CarbonDioxide,    // CO2 above lockMinimumCO2 and |DELTA| < 500
    NitrousOxide,     // NNO of REC_SIG and CAL cycles
    MethaneIsotopes,  // 12CH4
    Methane,          // CH4, without axis warm-up or etalon loop
};

// Which lines the frequency-axis refit takes and which axis coefficients it
// fits.
enum class AxisRefit {
    None,
    LinesInRange,        // the lines with a range; coefficients 0 to 2
    CarbonDioxideLines,  // the first two lines (a third with ETALON_FIT_WATER)
    FittedLines,         // the lines with a range whose centres are fitted
};

// The water row of the isotope models' calibration-gas entry.
enum class CalEntryWater {
    None,
    Shown,       // row 3 "Total H2O ppm", shown without a box
    Calibrated,  // row 4 "H2O" with its box, a box on each delta row too
};

// One concentration row of a line model's calibration-gas entry.
struct CalEntryLine {
    std::string label;
    int laser;
    std::string description;  // the key of the spectrum model's calibration values
    double shownFactor;       // calibration value to the text shown
    std::string molecule;     // the fitters' molecule name
    double factor;            // entered value to ppm
    CalGas flag;              // None: no box, always handed on
};

// A group of loggers averaged over an ended calibration run.
struct CalGroup {
    enum Target { IsotopeTable, BasisFitter, MoleculeFitter };
    CalGas flag;  // None: always applied
    std::vector<std::string> loggers;
    bool threeSigma;
    Target target;
    int fitter;            // BasisFitter, MoleculeFitter
    std::string molecule;  // MoleculeFitter: the fitters' molecule name
    const char* console;   // the console line's text, or null
};

// One line of the batch results report.
struct BatchLine {
    int slot;  // 1 to 5
    std::string logger;
    std::string format;  // mean, standard error, count
    double scale;
};

// One line of the setup screen's calibration status.
struct CalStatusLine {
    std::string gas;
    std::string logger;  // whose last calibration time is shown; "" the isotope table's
};

// One analog data output range set on the setup screen.
struct AnalogOutputRange {
    std::string output;
    int field;  // which of the range fields
    double scale;
};

struct InstrumentModel {
    std::string name{};

    // The measurement cycle.
    RingDownRule ringDown = RingDownRule::General;
    bool groundByExtrapolation = false;              // re-estimates the zero level from the decay
    std::vector<std::string> analogOutputGases{};      // driven in this order
    std::string dilutionGas{};                         // the logger the dilution controller follows

    // The acquisition board: samples of the auxiliary channels per block.
    int auxBlockSamples = 32;

    // Line lock, axis and fit driver.
    LockRule lockRule = LockRule::None;
    double lockMinimumCO2 = 0.0;
    AxisRefit axisRefit = AxisRefit::None;
    bool logsLockPeak = false;         // "PK0"
    int axisColumns = 0;               // "XAXIS_0" on: 3 as fitted, 4 with the fourth coefficient
    std::string feedbackGas{};           // concentration fed back to the first fitter
    bool fitParamsAirBroadening = true;  // the fit parameters' form without OUTPUT_GAIR

    // Data files: the accessory columns hold the port status.
    bool accessoryStatusColumns = false;

    // Isotope calibration table: its value columns, 0 for none.
    int isotopeTableColumns = 0;

    // Calibration-gas entry.
    CalEntryFamily calEntry = CalEntryFamily::None;
    std::string basisTotalLabel{};            // Basis: row 0's label
    std::vector<CalEntryLine> calEntryLines{};  // Line
    CalGas isotopeGas = CalGas::None;        // Isotope: the flag of the table's vector
    std::vector<CalGas> isotopeClearedFlags{};  // Isotope: cleared before the entry
    std::vector<std::string> isotopeLabels{};  // Isotope: one per table column
    CalEntryWater calEntryWater = CalEntryWater::None;

    // Completion of a calibration run: the logger that tells its end ("" no
    // completion), the groups averaged, and whether the completion clears
    // the flags and lets the sequencer go on.
    std::string calTrigger{};
    std::vector<CalGroup> calGroups{};
    bool calAcknowledges = true;

    // Batch results report.
    std::vector<BatchLine> batchLines{};
    bool batchReportAtBatchStart = false;  // prompt 6 reports too
    bool batchBlankSlots = false;          // prompt 4's slots 3 to 5 are empty lines

    // Setup screen.
    bool hasCalibratePanel = true;
    std::string calStatusText{};                // in place of the lines when set
    std::vector<CalStatusLine> calStatusLines{};  // none: every calibrated gas
    std::vector<AnalogOutputRange> analogOutputRanges{};
};

class InstrumentModels {
public:
    // The row of `name`, compared exactly and with case; the row of no
    // model-specific behaviour for any other name.
    static const InstrumentModel& of(const std::string& name);
    // Every model the program knows, then the row of no model-specific
    // behaviour (whose name is empty).
    static const std::vector<InstrumentModel>& all();
};
