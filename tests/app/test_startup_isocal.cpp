// Start-up builds the isotope calibration table for the instrument models
// that have one and hands its lookup to the logger manager's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/vrelwin.h"
#include "fit/isocaltable.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::ScratchConfig;

// config/sim in a scratch folder as the given instrument model, with a
// two-column isotope table and one derived total that uses it.
class ModelConfig : public ScratchConfig {
public:
    explicit ModelConfig(const std::string& model, bool withTable = true)
        : ScratchConfig(scratchconfig::Options()
                            .bootEdits({{"INST_NAME( +)SIM_CH4", "INST_NAME$1" + model}})
                            .bootAppend("isoCalCO2Table  isocal.tbl\n")) {
        if (withTable) std::ofstream(dir() / "isocal.tbl") << "100 1.10 0.5\n200 1.05 0.3\n300 1.00 0.1\n400 0.98 -0.1\n";
        // Formula 51: the calibrated total of in[0] + in[1].
        std::ofstream(dir() / "loggers.ini", std::ios::app) << "ISO_TOTAL IsoTotal R N PPM 51 150 0 0 0 0 0 0 0\n";
    }
};

void startUp(TMainForm& form, const std::string& bootPath) { scratchconfig::startUp(form, bootPath); }

void startUpUnchecked(const std::string& bootPath) {
    TMainForm form;
    scratchconfig::startUpUnchecked(form, bootPath);
}

TEST(StartUpIsoCal, ModelWithATableBuildsItAndInstallsTheLookup) {
    ModelConfig config("Gorvath");
    TMainForm form;
    startUp(form, config.bootPath());
    const VRELDAQType& d = form.daqRecord;
    ASSERT_NE(d.isoCalTable, nullptr);
    EXPECT_EQ(d.isoCalTable->getNCol(), 2);
    EXPECT_TRUE(fs::exists(config.dir() / "isocal.tbl.cal"));  // first start: the default is written

    testing::internal::CaptureStderr();  // the sim's own derived quantities have no inputs yet
    d.dataLoggerManager->setDependentData(static_cast<dataFlag>(0), 1.0);
    testing::internal::GetCapturedStderr();
    const DataLogger* total = d.dataLoggerManager->dlfr("ISO_TOTAL");
    ASSERT_NE(total, nullptr);
    EXPECT_NEAR(total->getNewestData(), 1.10 * 150, 1e-9);  // 150 lies in the first interval: row 100
}

TEST(StartUpIsoCal, OtherModelsHaveNoTable) {
    for (const char* model : {"SIM_CH4", "gorvath"}) {
        ModelConfig config(model, false);
        TMainForm form;
        startUp(form, config.bootPath());
        EXPECT_EQ(form.daqRecord.isoCalTable, nullptr) << model;
        EXPECT_FALSE(fs::exists(config.dir() / "isocal.tbl.cal")) << model;
    }
}

TEST(StartUpIsoCalDeathTest, MissingTableEndsTheStartUpWithAFailureStatus) {
    // Forked without a re-run of the test body: the scratch folder is the parent's
    // and goes with it.
    testing::FLAGS_gtest_death_test_style = "fast";
    ModelConfig config("Halvind", false);
    EXPECT_EXIT(startUpUnchecked(config.bootPath()), testing::ExitedWithCode(EXIT_FAILURE),
                "Cannot open .*isocal.tbl to construct isoCalTable SHUTTING DOWN");
}

// A bootstrap file cut before its table's key: the stop names the key and the
// bootstrap file, not the bare configuration folder.
TEST(StartUpIsoCalDeathTest, MissingTableKeyIsNamedWithItsBootstrapFile) {
    testing::FLAGS_gtest_death_test_style = "fast";
    ScratchConfig config(scratchconfig::Options().bootEdits({{"INST_NAME( +)SIM_CH4", "INST_NAME$1Gorvath"}}));
    EXPECT_EXIT(startUpUnchecked(config.bootPath()), testing::ExitedWithCode(EXIT_FAILURE),
                config.bootPath() + " names no isoCalCO2Table file, the isotope calibration table that model Gorvath "
                                    "needs. SHUTTING DOWN");
}

}  // namespace
