// Fuzz target of the logger definition file reader. The bytes become a
// definition file in a private folder; the manager reads it, then every
// entry found is checked against the lookups, and two passes of the fit
// cycle's logging run over it with hooks installed, so that formulas with
// any inputs, too few inputs and out-of-range fit-parameter positions are
// exercised. The file has no writer, so there is no rewrite to compare.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "logging/dataloggermanager.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

double fakeDel(std::string, double major, double minor) { return 1000.0 * minor / major; }
double fakeCorrect(std::string, double total, double) { return 1.0 + 1e-3 * total; }
double fakeSample(void*, double ppm) { return 2.0 * ppm; }
std::vector<double> fakeCal(void*, double concentration) {
    // A short calibration now and then.
    if (concentration > 100.0) return {1.0};
    return {1.0, 0.5, 0.25, 0.125};
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_loggerdef: %s\n", what);
        std::abort();
    }
}

// A private folder for one input's file, removed after the input.
struct Folder {
    std::string path;
    Folder() {
        path = (std::filesystem::temp_directory_path() / "vrel_fuzz_loggerdef_XXXXXX").string();
        check(::mkdtemp(path.data()) != nullptr, "no temporary folder");
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folder folder;
    {
        std::ofstream out(folder.path + "/loggers.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    NullBuffer null;
    std::streambuf* err = std::cerr.rdbuf(&null);
    std::streambuf* out = std::cout.rdbuf(&null);
    {
        DataLoggerManager manager(folder.path, "loggers.ini");
        check(manager.isRead(), "the file was not read");
        check(manager.getFixedRateSize() >= 1 && manager.getVariableRateSize() >= 1, "a size below 1");

        const std::map<std::string, DataLogger*> all = manager.dlmfr();
        check(all.size() == manager.size(), "dlmfr misses entries");
        std::map<std::string, double> values;
        double v = 0.5;
        for (const auto& [key, logger] : all) {
            check(logger != nullptr && manager.dlfr(key) == logger, "dlfr disagrees with dlmfr");
            DataLogger* variable = manager.dlvr(key);
            check(variable != logger, "one logger for both rates");
            check(logger->getCapacity() >= 1, "a capacity below 1");
            values[key] = (v *= -1.7);
        }
        for (const auto& list : {manager.getConditionsLoggers(), manager.getHardwareLoggers(),
                                 manager.getResultsLoggers()}) {
            for (DataLogger* logger : list) check(logger != nullptr, "a null logger in a category list");
        }
        check(!manager.getResultsLoggers().empty() || !manager.unusable().empty(),
              "definitions without a results logger taken as usable");
        // Half the KEYs are handed in; the measured quantities among the
        // others are not numbers in the passes below.
        std::set<std::string> handed;
        for (const auto& [key, value] : values)
            if (handed.size() * 2 < values.size()) handed.insert(key);
        manager.expectPrimaryKeys(handed);
        std::map<std::string, double> handedValues;
        for (const std::string& key : handed) handedValues[key] = values[key];
        values = handedValues;

        manager.initCarbonDelFunc(fakeDel);
        manager.initPPMCorrectFunc(fakeCorrect);
        manager.initSamplePPMFunc(&manager, fakeSample);
        manager.initIsoCalCO2(&manager, fakeCal);
        manager.createSpectraParameterLoggers(2, 0, {"A", "B", "C", "D", "E"}, {true, false, true, false, true});
        manager.createSpectraParameterLoggers(2, 1, {"A", "B"}, {true});
        for (int pass = 0; pass < 2; ++pass) {
            const double now = 1000.0 + pass;
            manager.setNumToAvg(pass + 1);
            manager.setPrimaryData(REC_SIG, now, values);
            manager.setDependentData(CAL, now);
            manager.setSpectraParameters(0, REC_SIG, now, {1, 2, 3, 4, 5});
            manager.setSpectraParameters(1, REC_SIG, now, {1, 2});
        }
        for (const auto& [key, logger] : all) {
            int n = -1;
            double avg = 0, sd = 0, se = 0, ci95 = 0, ci99 = 0;
            logger->getFlaggedAvg3sigma(n, avg, sd, se, ci95, ci99, CAL);
            check(n >= 0 && n <= logger->getHistoryCount(), "a run longer than the history");
            (void)logger->getRunningAvgData(CAL);
        }
        manager.resetLoggers(5.0);
    }
    std::cerr.rdbuf(err);
    std::cout.rdbuf(out);
    return 0;
}
