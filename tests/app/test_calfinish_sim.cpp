// A calibration on the simulated instrument, end to end: the program runs
// on a scratch copy of config/sim (as the line model "Vonker", with a short
// measure sequence) on a virtual clock; a calibration is requested, the
// operator accepts it and states a CH4 concentration other than the
// simulated one, the calibration gas is measured, and the completion
// rewrites the line calibration file with the factor that the simulated gas
// implies. The rows measured afterwards report the stated concentration.
#include "tests/app/promptrig.h"
#include "tests/app/scratchconfig.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "gas/valvecontroller.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

using namespace promptrig;
namespace fs = std::filesystem;

constexpr double kSimulatedPpm = 2.0;  // CONC of config/sim/peaks0.ini
constexpr double kStatedPpm = 2.5;     // what the operator enters

// The fraction of light the simulated gas absorbs at the last point of the
// fit window of laser 0: the ring-down correction's h, by which a line
// model reports low.
double absorbedAtWindowEnd(const VRELDAQType& d) {
    SpectraAbstractClass* m = d.simulationModels.at(0);
    int first = 0, count = 0;
    m->getFitWindow(first, count, 0);
    const std::vector<double>& c = d.axisCoefficients[0];
    const int i = first + count - 1;
    const double li = std::log(static_cast<double>(i));
    const double x = c[0] + c[1] * i + c[2] * i / li + c[3] * li / i + c[4] / i;
    return 1.0 - m->f(x, i) / m->baseline_f(x, i);
}

using scratchconfig::lineCalField;

// The named column of the last row of a comma-separated flow file.
double lastRowValue(const std::string& path, const std::string& column) {
    std::istringstream in(scratchconfig::readText(path));
    std::string line, header, last;
    std::getline(in, line);
    std::getline(in, header);
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    std::istringstream names(header), cells(last);
    std::string name, cell;
    while (std::getline(names, name, ',') && std::getline(cells, cell, ',')) {
        if (std::regex_replace(name, std::regex("^ +| +$"), "") == column) return std::strtod(cell.c_str(), nullptr);
    }
    return std::nan("");
}

TEST(SimulatedCalibration, CompletionRewritesTheCalibrationFileWithTheFactorTheGasImplies) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    {
        scratchconfig::ScratchConfig config(
            scratchconfig::Options().bootEdits({{"INST_NAME( +)SIM_CH4", "INST_NAME$1Vonker"}}));
        // Five seconds of measuring before the cal sequence.
        const fs::path seqFile = config.dir() / "valveseq.ini";
        std::string seq = scratchconfig::readText(seqFile);
        for (const std::string measure : {"SLOW    MSR     0   TIMEGT  600", "FAST    MSR     0   TIMEGT  300"}) {
            const std::size_t at = seq.find(measure);
            ASSERT_NE(at, std::string::npos) << measure;
            seq.replace(at, measure.size(), measure.substr(0, measure.rfind(' ') + 1) + "5");
        }
        std::ofstream(seqFile) << seq;
        const std::string calBefore = scratchconfig::readText(config.dir() / "cal0.ini");
        ASSERT_DOUBLE_EQ(lineCalField(calBefore, 0, 1), 1.0);

        TMainForm form;
        scratchconfig::startUp(form, config.bootPath());
        form.daqRecord.valveController->requestCal();  // as the setup screen's calibration panel does

        Operator op;
        op.answers = {"ok"};
        op.entries.push_back([](TEnterCalData& f) {
            f.rowCheckBox(0)->setChecked(true);
            f.rowEdit(0)->setText(QString::number(kStatedPpm));
        });
        std::string cal;
        int tick = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (; tick < 1500; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
            cal = scratchconfig::readText(config.dir() / "cal0.ini");
            if (cal != calBefore) break;
        }
        // Back to measuring: the flush, then a row written while measuring.
        const std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
        auto rows = [&flowPath] {
            const std::string text = scratchconfig::readText(flowPath);
            return std::count(text.begin(), text.end(), '\n');
        };
        const auto rowsAtCalibration = rows();
        bool measured = false;
        for (int more = 0; more < 400 && !measured; ++more) {
            form.DoTimer1();
            clock.advance(0.08);
            measured = form.daqRecord.valveController->getDesc() == "Measuring sample" && rows() > rowsAtCalibration;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(cal, calBefore) << "no calibration after " << tick << " ticks\n" << err;
        EXPECT_EQ(op.kinds(), (std::vector<std::string>{"question", "entry"}));
        EXPECT_FALSE(form.calFlags.calCH4);
        EXPECT_NE(out.find("Set Cal Gas Conc: 1 = 2.5"), std::string::npos);

        // The factor of the reported line: measured over stated, the
        // measured value being the simulated one less the ring-down share h.
        const double h = absorbedAtWindowEnd(form.daqRecord);
        EXPECT_GT(h, 0.0);
        EXPECT_LT(h, 0.005);
        const double implied = kSimulatedPpm * (1.0 - h) / kStatedPpm;
        const double lsf = lineCalField(cal, 0, 1);
        std::printf("line-strength factor %.6f, implied %.6f (h = %.5f)\n", lsf, implied, h);
        EXPECT_NEAR(lsf, implied, 1e-3 * implied);
        EXPECT_DOUBLE_EQ(lineCalField(cal, 0, 5), kStatedPpm);  // the calibration gas of the line
        EXPECT_GT(lineCalField(cal, 0, 6), 1.7e9 - 1.0);         // its calibration time

        // Measuring again, the analyser reads the stated concentration.
        ASSERT_TRUE(measured);
        EXPECT_NEAR(lastRowValue(flowPath, "12CH4_ppm"), kStatedPpm, 1e-3 * kStatedPpm);
    }
    vrel::clock::set(nullptr);
}

}  // namespace
