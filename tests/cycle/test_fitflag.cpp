// What a data row's Fit_Flag says about the concentrations the calculators
// made: a fitted line or basis model, its amplitudes set for each case, goes
// through the fitter's report, the loggers and their derived delta into the
// row text. A measured zero passes with the valve-state flag; a value the
// calculator could not compute or found above its range, and a delta taken
// of a concentration at the calculators' floor, make the row "not measured".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cycle/loopcontrol.h"
#include "lines/physicalconsts.h"
#include "logging/dataloggermanager.h"
#include "tests/fit/basis_rig.h"
#include "tests/fit/fit_rig.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A row's cells by column name (trimmed), from the header and row text.
std::map<std::string, std::string> cells(const std::string& header, const std::string& row) {
    auto split = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line.substr(0, line.find('\n')));
        for (std::string cell; std::getline(in, cell, ',');) {
            const auto a = cell.find_first_not_of(' ');
            out.push_back(a == std::string::npos ? "" : cell.substr(a));
        }
        return out;
    };
    const std::vector<std::string> names = split(header), values = split(row);
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) out[names[i]] = values[i];
    return out;
}

enum class Model { Line, Basis };

// The two models, each fitted once to a spectrum of 12CH4 and 13CH4; a case
// scales the fitted amplitudes (line areas, basis amplitudes) and asks the
// fitter for its concentrations.
class FitFlag : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fittest::RigSetup lineSetup;
        std::vector<fittest::Line> lines = fittest::spread(2, 1.2);
        lines[1].molecule = "13CH4";
        lineSetup.definition = fittest::definition(lines, "FIT_WINDOW_0 20 360\nCONC 13CH4 0.0216\n", 2.0, -0.6);
        lineSetup.calibration = fittest::calibration(2);
        lineRig_ = std::make_unique<fittest::Rig>(lineSetup);
        lineRig_->truthParams([](std::vector<double>&) {});
        lineRig_->writeSpectrum(0.2);
        lineRig_->fit();

        fittest::BasisRigSetup basisSetup;
        fittest::Feature major, minor;
        major.name = "12CH4";
        major.centre = -0.4;
        minor.name = "13CH4";
        minor.centre = 0.4;
        minor.depth = 0.005;
        basisSetup.features = {major, minor};
        basisRig_ = std::make_unique<fittest::BasisRig>(basisSetup);
        basisRig_->truthParams([](std::vector<double>&) {});
        basisRig_->writeSpectrum(0.2);
        basisRig_->fit();
    }
    static void TearDownTestSuite() {
        lineRig_.reset();
        basisRig_.reset();
    }

    // The fitter's concentrations with the fitted amplitudes of 12CH4 and
    // 13CH4 scaled by the two factors.
    static std::map<std::string, double> concentrations(Model model, double majorFactor, double minorFactor) {
        if (model == Model::Line) {
            std::vector<peak*> lines;
            lineRig_->model->getAllPeaks(lines);
            const double major = lines[0]->getParam(1), minor = lines[1]->getParam(1);
            lines[0]->setParam(major * majorFactor, 1);
            lines[1]->setParam(minor * minorFactor, 1);
            std::map<std::string, double> result = lineRig_->fitter->getConcentrations();
            lines[0]->setParam(major, 1);
            lines[1]->setParam(minor, 1);
            return result;
        }
        std::vector<basis*> bases;
        basisRig_->model->getAllPeaks(bases);
        const double major = bases[0]->params[BASIS_AMPLITUDE], minor = bases[1]->params[BASIS_AMPLITUDE];
        bases[0]->params[BASIS_AMPLITUDE] = major * majorFactor;
        bases[1]->params[BASIS_AMPLITUDE] = minor * minorFactor;
        std::map<std::string, double> result = basisRig_->fitter->getConcentrations();
        bases[0]->params[BASIS_AMPLITUDE] = major;
        bases[1]->params[BASIS_AMPLITUDE] = minor;
        return result;
    }

    static inline std::unique_ptr<fittest::Rig> lineRig_;
    static inline std::unique_ptr<fittest::BasisRig> basisRig_;
    fittest::Scratch scratch_;
};

}  // namespace

TEST_F(FitFlag, RowSaysNotMeasuredOnlyForAResultThatIsNone) {
    ASSERT_TRUE(lineRig_->fitter->fitValid());
    ASSERT_TRUE(basisRig_->fitter->fitValid());
    struct Case {
        const char* name;
        Model model;
        double major, minor;  // factors on the fitted amplitudes
        bool delta;           // the loggers derive d13C from the two
        const char* flag;
        const char* majorText;  // the 12CH4 column, when the case fixes it
    };
    const Case cases[] = {
        {"line: measured", Model::Line, 1.0, 1.0, true, "3", nullptr},
        {"line: zero gas", Model::Line, 0.0, 0.0, false, "3", "0.00000e+00"},
        {"line: absent gas fitting slightly negative", Model::Line, -0.01, -0.01, false, "3", "-1.00000e-06"},
        {"line: zero gas under a delta", Model::Line, 0.0, 0.0, true, "4", "0.00000e+00"},
        {"line: minor isotopologue absent under a delta", Model::Line, 1.0, -0.01, true, "4", nullptr},
        {"line: above 1e6 ppm", Model::Line, 1e9, 1.0, false, "4", "nan"},
        {"line: undefined", Model::Line, kNaN, 1.0, false, "4", "nan"},
        {"basis: measured", Model::Basis, 1.0, 1.0, true, "3", nullptr},
        {"basis: floor from a zero amplitude", Model::Basis, 0.0, 1.0, false, "3", "1.00000e-06"},
        {"basis: floor from a negative amplitude", Model::Basis, -0.01, 1.0, false, "3", "1.00000e-06"},
        {"basis: minor isotopologue at the floor under a delta", Model::Basis, 1.0, 0.0, true, "4", nullptr},
        {"basis: major isotopologue at the floor under a delta", Model::Basis, -0.01, 1.0, true, "4", "1.00000e-06"},
        {"basis: above 1e6 ppm", Model::Basis, 1e9, 1.0, false, "4", "nan"},
        {"basis: undefined", Model::Basis, kNaN, 1.0, false, "4", "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string definition = "FIXED_RATE_SIZE 10\nVARIABLE_RATE_SIZE 10\n12CH4 12CH4 R N PPM 0\n"
                                 "13CH4 13CH4 R N PPM 0\n";
        if (c.delta) definition += "D13C d13C R N DEL 2 12CH4 13CH4\n";
        scratch_.write("loggers.ini", definition);
        DataLoggerManager loggers(scratch_.path(), "loggers.ini");
        loggers.initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
        VRELDAQType daq{};
        VRELDataType data{};
        daq.dataLoggerManager = &loggers;

        testing::internal::CaptureStderr();
        loggers.setPrimaryData(REC_SIG, 1.0, concentrations(c.model, c.major, c.minor));
        loggers.setDependentData(REC_SIG, 1.0);
        // A delta is not attempted of a concentration at the floor, so
        // nothing complains about a major isotopologue too small for one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        std::map<std::string, std::string> row =
            cells(fileHeader(&daq, &data, ",", 0), fileData(&daq, &data, ",", REL_SECONDS, 0, 5));
        EXPECT_EQ(row["Fit_Flag"], c.flag);
        if (c.majorText != nullptr) {
            EXPECT_EQ(row["12CH4_ppm"], c.majorText);
        }
        if (c.delta && std::string(c.flag) == "3") {
            EXPECT_NE(row["d13C_del"], "nan");
        }
    }
}
