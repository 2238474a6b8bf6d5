// Start-up of the spectrum models and fitters from the bootstrap file: what
// each combination of fit type and laser count builds, the simulation copy of
// every model, the fitters on the fit models, and the parameter loggers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/vrelwin.h"
#include "fit/nrfitfactoryt.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "spectra/spectrat.h"
#include "tests/app/scratchconfig.h"

namespace {

// A copy of an example configuration (config/sim unless named) in a scratch
// folder with a data root beside it; the bootstrap text can be changed.
class Config : public scratchconfig::ScratchConfig {
public:
    explicit Config(const std::string& bootAppend, std::vector<std::pair<std::string, std::string>> edits = {},
                    const std::string& example = "config/sim")
        : ScratchConfig(scratchconfig::Options().example(example).bootEdits(std::move(edits)).bootAppend(bootAppend)) {}

    // Runs the start-up; returns standard output (standard error is left to the caller).
    std::string start(TMainForm& form) const { return scratchconfig::startUp(form, bootPath(), false).out; }
};

}  // namespace

TEST(InitFitObjects, BuildsByFitTypeAndLaserCount) {
    struct Case {
        const char* name;
        std::string fitType;
        int lasers;
        std::size_t built;
    };
    const Case cases[] = {
        {"one laser, lines", "PEAK", 1, 1},
        {"two lasers, lines", "PEAK", 2, 2},
        {"two lasers, basis spectra", "CHEMOMETRIC", 2, 0},
        {"lower-case fit type", "peak", 1, 0},
        {"no fit type", "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fitLine = c.fitType.empty() ? "" : "FIT_TYPE " + c.fitType + "\n";
        Config config("peaks_1 peaks0.ini\ncalibration_1 cal0.ini\n",
                      {{"FIT_TYPE +PEAK[^\n]*\n", fitLine}, {"NUM_LASERS +1", "NUM_LASERS " + std::to_string(c.lasers)}});
        if (c.built == 0) {
            // Nothing to fit: start-up is refused with a failure status.
            auto run = [&] {
                TMainForm form;
                config.start(form);
                std::exit(0);
            };
            EXPECT_EXIT(run(), testing::ExitedWithCode(EXIT_FAILURE), "names no spectrum model. SHUTTING DOWN");
            continue;
        }
        TMainForm form;
        testing::internal::CaptureStderr();
        const std::string out = config.start(form);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("Initializing spectra fitting system.\n"), std::string::npos);
        const VRELDAQType& d = form.daqRecord;
        ASSERT_EQ(d.spectrumModels.size(), c.built);
        ASSERT_EQ(d.simulationModels.size(), c.built);
        ASSERT_EQ(d.fitFactories.size(), c.built);
        const std::vector<DataLogger*> loggers = d.dataLoggerManager->getSpectraParameterLoggers();
        for (std::size_t laser = 0; laser < c.built; ++laser) {
            auto* fitModel = dynamic_cast<SpectraT<peak>*>(d.spectrumModels[laser]);
            auto* simModel = dynamic_cast<SpectraT<peak>*>(d.simulationModels[laser]);
            ASSERT_NE(fitModel, nullptr);
            ASSERT_NE(simModel, nullptr);
            EXPECT_NE(static_cast<void*>(fitModel), static_cast<void*>(simModel));
            EXPECT_FALSE(fitModel->noSlaveTies);
            EXPECT_TRUE(simModel->noSlaveTies);
            // The fitter is the laser's, on the laser's fit model.
            auto* fitter = dynamic_cast<nrFitFactoryT<peak>*>(d.fitFactories[laser]);
            ASSERT_NE(fitter, nullptr);
            EXPECT_EQ(fitter->model_, d.spectrumModels[laser]);
            EXPECT_EQ(fitter->laser_, static_cast<int>(laser));
            EXPECT_EQ(fitter->getSpectraStart(), 55);
            EXPECT_EQ(fitter->getSpectraLength(), 405);
        }
        // One logger per parameter of each model; two lasers add _A and _B.
        ASSERT_EQ(loggers.size(), 8u * c.built);
        auto trimmed = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
        EXPECT_EQ(trimmed(loggers[0]->getName("")), c.built == 1 ? "BL0T" : "BL0T_A");
        if (c.built == 2) {
            EXPECT_EQ(trimmed(loggers[8]->getName("")), "BL0T_B");
        }
        EXPECT_NE(form.describe().find("Spectrum model 0:      1 lines (1 movable), fit window 55 + 405"),
                  std::string::npos);
    }
}

TEST(InitFitObjects, BasisSpectraForOneLaserFromTheExampleConfiguration) {
    // config/sim-basis: FIT_TYPE CHEMOMETRIC with one laser builds the basis
    // model from "basis_0" and "calibration_0", its simulation copy and the
    // basis fitter, and the parameter loggers without a laser suffix.
    Config config("", {}, "config/sim-basis");
    TMainForm form;
    testing::internal::CaptureStderr();
    const std::string out = config.start(form);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Initializing spectra fitting system.\n"), std::string::npos);
    EXPECT_EQ(err.find("no spectrum is fitted"), std::string::npos) << err;
    const VRELDAQType& d = form.daqRecord;
    ASSERT_EQ(d.spectrumModels.size(), 1u);
    ASSERT_EQ(d.simulationModels.size(), 1u);
    ASSERT_EQ(d.fitFactories.size(), 1u);
    auto* fitModel = dynamic_cast<SpectraT<basis>*>(d.spectrumModels[0]);
    auto* simModel = dynamic_cast<SpectraT<basis>*>(d.simulationModels[0]);
    ASSERT_NE(fitModel, nullptr);
    ASSERT_NE(simModel, nullptr);
    EXPECT_NE(fitModel, simModel);
    EXPECT_FALSE(fitModel->noSlaveTies);
    EXPECT_TRUE(simModel->noSlaveTies);
    std::vector<basis*> bases;
    fitModel->getAllPeaks(bases);
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0]->name, "12CH4");
    ASSERT_NE(fitModel->smoothingBasis, nullptr);

    auto* fitter = dynamic_cast<nrFitFactoryT<basis>*>(d.fitFactories[0]);
    ASSERT_NE(fitter, nullptr);
    EXPECT_EQ(fitter->model_, d.spectrumModels[0]);
    EXPECT_EQ(fitter->laser_, 0);
    int first = 0, count = 0;
    fitModel->getFitWindow(first, count, 0);
    EXPECT_EQ(fitter->getSpectraStart(), first);
    EXPECT_EQ(fitter->getSpectraLength(), count);

    // Baseline (4) and one basis (3): loggers named as the model names them.
    const std::vector<DataLogger*> loggers = d.dataLoggerManager->getSpectraParameterLoggers();
    ASSERT_EQ(loggers.size(), 7u);
    auto trimmed = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
    EXPECT_EQ(trimmed(loggers[0]->getName("")), "BL0T");
    EXPECT_EQ(trimmed(loggers[4]->getName("")), "CH4_AMPT");
    EXPECT_NE(form.describe().find("Spectrum model 0:      1 bases"), std::string::npos) << form.describe();
}
