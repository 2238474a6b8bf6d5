// The registry of every data logger: built from the logger definition file,
// it routes the fit driver's results, conditions and fit parameters into the
// loggers, computes the derived quantities by numbered formulas and finds
// loggers by key.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logging/datalogger.h"

class DataLoggerManager {
public:
    // Hooks through which the formulas reach objects of higher layers: the
    // isotope delta, the concentration correction factor, the undiluted
    // sample concentration and the isotope calibration values.
    using CarbonDelFunc = double (*)(std::string standard, double major, double minor);
    using PPMCorrectFunc = std::function<double(std::string name, double total, double amount)>;
    using SamplePPMFunc = double (*)(void* context, double ppm);
    using IsoCalCO2Func = std::vector<double> (*)(void* context, double concentration);

    // One definition line.
    struct dls {
        std::vector<DataLogger*> loggers;  // [0] fixed rate; [1] variable rate when asked for
        int funcId = 0;                    // 0 or negative: primary; positive: a formula number
        int category = -1;                 // 0 conditions, 1 hardware, 2 results, -1 none
        std::vector<std::string> inputs;   // formula input tokens as written

        // Inputs resolved once the file is read: each token is either a
        // KEY's fixed-rate logger or a number.
        struct Input {
            const DataLogger* logger = nullptr;
            double number = 0.0;
        };
        std::vector<Input> resolved;
        int line = 0;            // line number in the definition file
        bool reported = false;   // a fault of this entry has been reported
        // The formula number names no formula the program computes: the
        // entry's values are not numbers in every pass.
        bool noFormula = false;
        // A measured quantity that nothing hands a value for: its values are
        // not numbers in every pass, until a value comes after all.
        bool neverHanded = false;
        // An input token names no KEY and is not a number: the formula
        // cannot be computed, and its values are not numbers in every pass.
        bool badInput = false;
    };

    // Stated capacities for a file that does not give its sizes.
    static constexpr int kDefaultFixedRateSize = 1000;
    static constexpr int kDefaultVariableRateSize = 1000;

    DataLoggerManager(std::string dir, std::string fileName);
    DataLoggerManager(const DataLoggerManager&) = delete;
    DataLoggerManager& operator=(const DataLoggerManager&) = delete;
    ~DataLoggerManager();

    // The fixed-rate (variable-rate) logger of a KEY, compared exactly; null
    // when there is none. Lookups never add an entry.
    DataLogger* dlfr(const std::string& key) const;
    DataLogger* dlvr(const std::string& key) const;
    // Every KEY with its fixed-rate logger, in KEY order.
    std::map<std::string, DataLogger*> dlmfr() const;

    // The fixed-rate loggers of the conditions, hardware and results lines,
    // in file order.
    std::vector<DataLogger*> getConditionsLoggers() const;
    std::vector<DataLogger*> getHardwareLoggers() const;
    std::vector<DataLogger*> getResultsLoggers() const;

    // One logger per fit parameter of one laser, named with the suffix "_A"
    // or "_B" when there are two or more lasers.
    void createSpectraParameterLoggers(int nLasers, int laser, std::vector<std::string> names,
                                       std::vector<bool> printFlags);
    void setSpectraParameters(int laser, dataFlag flag, double time, const std::vector<double>& values);
    std::vector<DataLogger*> getSpectraParameterLoggers() const;

    // Stores each value in its KEY's loggers; KEYs without a definition are
    // ignored.
    void setPrimaryData(dataFlag flag, double time, const std::map<std::string, double>& values);
    // Computes every derived quantity, in KEY order, and stores it.
    void setDependentData(dataFlag flag, double time);
    // Names, once, every measured quantity (formula number 0 or below) whose
    // KEY is not among `handed`, the KEYs that the fit cycle hands in under
    // this configuration: no value would ever reach it, and its column would
    // show a plausible 0. Its values are not numbers in every pass from then
    // on. Returns how many were named.
    int expectPrimaryKeys(const std::set<std::string>& handed);
    // Why no data row could be written with these definitions (the file
    // cannot be read, defines no logger or no results logger); empty when
    // they can be used.
    const std::string& unusable() const { return unusable_; }
    // The averaging count of every variable-rate logger.
    void setNumToAvg(int n);
    // Clears every logger and gives each the time origin t0.
    void resetLoggers(double t0);

    void initCarbonDelFunc(CarbonDelFunc f) { carbonDelFunc = f; }
    void initPPMCorrectFunc(PPMCorrectFunc f) { ppmCorrectFunc = std::move(f); }
    void initSamplePPMFunc(void* context, SamplePPMFunc f) {
        samplePPMContext = context;
        samplePPMFunc = f;
    }
    void initIsoCalCO2(void* context, IsoCalCO2Func f) {
        isoCalCO2Context = context;
        isoCalCO2Func = f;
    }

    const std::string& path() const { return path_; }
    int getFixedRateSize() const { return fixedRateSize; }
    int getVariableRateSize() const { return variableRateSize; }
    std::size_t size() const { return dlsMap.size(); }
    // Whether the definition file could be read.
    bool isRead() const { return read_; }

private:
    void readData_();
    DataLogger* newLogger_(int capacity);
    void resolveInputs_();
    // Once per fault kind: the formula cannot be computed as configured.
    void reportOnce_(bool& given, const std::string& text);

    friend class FormulaEvaluator;

    std::string dir;
    std::string fileName;
    std::string path_;
    std::unique_ptr<std::ifstream> definitionStream;
    std::map<std::string, dls> dlsMap;
    std::vector<std::string> conditionsKeys;
    std::vector<std::string> hardwareKeys;
    std::vector<std::string> resultsKeys;
    std::vector<std::vector<DataLogger*>> spectraParameterLoggers;
    int fixedRateSize = kDefaultFixedRateSize;
    int variableRateSize = kDefaultVariableRateSize;
    CarbonDelFunc carbonDelFunc = nullptr;
    PPMCorrectFunc ppmCorrectFunc = nullptr;
    SamplePPMFunc samplePPMFunc = nullptr;
    void* samplePPMContext = nullptr;
    void* isoCalCO2Context = nullptr;
    IsoCalCO2Func isoCalCO2Func = nullptr;

    // Every logger ever made, abandoned ones included; they live as long as
    // the manager.
    std::vector<std::unique_ptr<DataLogger>> owned_;
    std::vector<double> inputs_;  // one entry's input values, reused every pass
    bool read_ = false;
    std::string unusable_;
    bool carbonDelReported_ = false;
    bool ppmCorrectReported_ = false;
    bool samplePPMReported_ = false;
    bool isoCalReported_ = false;
};
