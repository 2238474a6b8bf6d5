// Start-up builds the isotope calibration table for the instrument models
// that have one and hands its lookup to the logger manager's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "app/vrelwin.h"
#include "fit/isocaltable.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"

namespace {

namespace fs = std::filesystem;

// The serial output opens its port at start-up: one end of a pseudo-terminal
// stands in for the machine's serial device.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// config/sim in a scratch folder as the given instrument model, with a
// two-column isotope table and one derived total that uses it.
class ModelConfig {
public:
    explicit ModelConfig(const std::string& model, bool withTable = true) {
        std::string name = (fs::temp_directory_path() / "vrel_isocal_start_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        for (const auto& entry : fs::directory_iterator(fs::path(VREL_SOURCE_DIR) / "config/sim"))
            fs::copy(entry.path(), dir_ / entry.path().filename());
        std::string boot = read(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)config/sim"), "$1$2" + dir_.string());
        boot = std::regex_replace(boot, std::regex("INST_NAME( +)SIM_CH4"), "INST_NAME$1" + model);
        boot += "isoCalCO2Table  isocal.tbl\n";
        std::ofstream(dir_ / "vrel.boot") << boot;
        if (withTable) std::ofstream(dir_ / "isocal.tbl") << "100 1.10 0.5\n200 1.05 0.3\n300 1.00 0.1\n400 0.98 -0.1\n";
        // Formula 51: the calibrated total of in[0] + in[1].
        std::ofstream(dir_ / "loggers.ini", std::ios::app) << "ISO_TOTAL IsoTotal R N PPM 51 150 0 0 0 0 0 0 0\n";

        ::setenv("VREL_SERIAL0", pty_.slave().c_str(), 1);
        ::setenv("VREL_SERIAL1", pty_.slave().c_str(), 1);
        ::setenv("VREL_DM7520", (dir_ / "no-such-board").c_str(), 1);
        fs::create_directory(dir_ / "data");
        ::setenv("VREL_DATA_ROOT", (dir_ / "data").c_str(), 1);
    }
    ~ModelConfig() { fs::remove_all(dir_); }
    std::string bootPath() const { return (dir_ / "vrel.boot").string(); }
    fs::path dir() const { return dir_; }

    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    fs::path dir_;
    PseudoTerminal pty_;
};

void startUp(TMainForm& form, const std::string& bootPath) {
    char prog[] = "vrel";
    std::string arg = bootPath;
    char* argv[] = {prog, arg.data(), nullptr};
    ASSERT_TRUE(form.getArgs(2, argv));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    form.init();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

void startUpUnchecked(const std::string& bootPath) {
    TMainForm form;
    char prog[] = "vrel";
    std::string arg = bootPath;
    char* argv[] = {prog, arg.data(), nullptr};
    if (form.getArgs(2, argv)) form.init();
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
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ModelConfig config("Halvind", false);
    EXPECT_EXIT(startUpUnchecked(config.bootPath()), testing::ExitedWithCode(EXIT_FAILURE),
                "Cannot open .*isocal.tbl to construct isoCalTable SHUTTING DOWN");
}

}  // namespace
