// The derived-quantity formulas: input tokens, each formula group with fake
// hooks whose outputs are known, the boundaries, the KEY-order lag and the
// faults (undefined formulas, missing hooks, too few inputs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lines/physicalconsts.h"
#include "logging/dataloggermanager.h"
#include "loggertest.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fake delta: a known function of its arguments, different per standard.
double standardCode(const std::string& s) {
    if (s == "PDB_CARBON") return 0.1;
    if (s == "VPDB_OXYGEN") return 0.2;
    if (s == "AIR_NITROGEN") return 0.3;
    if (s == "VSMOW_OXYGEN") return 0.4;
    return 1e9;
}
double fakeDel(std::string standard, double major, double minor) { return 1000.0 * minor / major + standardCode(standard); }
// Fake correction factor.
double fakeCorrect(std::string name, double total, double) { return (name == "C12" ? 1.0 : 2.0) + 1e-3 * total; }

// Fake dilution: ppm times the context's factor.
double fakeSample(void* context, double ppm) { return ppm * *static_cast<double*>(context); }

// Fake calibration: the context's values, recording the concentration asked for.
struct Calibration {
    std::vector<double> values;
    double asked = kNaN;
};
std::vector<double> fakeCal(void* context, double concentration) {
    auto* cal = static_cast<Calibration*>(context);
    cal->asked = concentration;
    return cal->values;
}

double dry(double x, double w) { return x / (1.0 - 1e-6 * (w >= 1e6 ? 0.0 : w)); }

// A manager over a definition file of the given logger lines, with every
// hook installed unless a test removes it.
class Formulas : public testing::Test {
protected:
    void load(const std::string& lines) {
        dir_.write("d.ini", "FIXED_RATE_SIZE 20\nVARIABLE_RATE_SIZE 20\n" + lines);
        testing::internal::CaptureStderr();
        manager_ = std::make_unique<DataLoggerManager>(dir_.path(), "d.ini");
        loadMessages_ = testing::internal::GetCapturedStderr();
        manager_->initCarbonDelFunc(fakeDel);
        manager_->initPPMCorrectFunc(fakeCorrect);
        manager_->initSamplePPMFunc(&dilution_, fakeSample);
        manager_->initIsoCalCO2(&cal_, fakeCal);
    }
    // One pass; what it wrote on standard error.
    std::string pass(double time = 10.0) {
        testing::internal::CaptureStderr();
        manager_->setDependentData(REC_SIG, time);
        return testing::internal::GetCapturedStderr();
    }
    // The result of formula id over the inputs, from one pass; both loggers
    // of the entry must hold it.
    double formula(int id, const std::string& inputs) {
        load("X x R Y PPM " + std::to_string(id) + " " + inputs + "\n");
        pass();
        const double fixed = manager_->dlfr("X")->getNewestData();
        const double variable = manager_->dlvr("X")->getNewestData();
        EXPECT_TRUE(fixed == variable || (std::isnan(fixed) && std::isnan(variable)));
        EXPECT_EQ(manager_->dlfr("X")->getNewestFlag(), REC_SIG);
        return fixed;
    }
    DataLoggerManager& m() { return *manager_; }

    LoggerScratch dir_;
    std::unique_ptr<DataLoggerManager> manager_;
    std::string loadMessages_;
    double dilution_ = 4.0;
    Calibration cal_{{1.5, 0.25, -0.5, 0.75}};
};

}  // namespace

TEST_F(Formulas, InputTokens) {
    load("CO2_12 c R N PPM 0\n"
         "EMPTY e R N PPM 0\n"
         "SUM s R N PPM 1 CO2_12 5\n"
         "NOHIST n R N PPM 1 EMPTY 2\n"
         "NONE z R N PPM 1\n"
         "PRIMARY q R N PPM 0 7 8\n"
         "NEGATIVE g R N PPM -3 7 8\n");
    m().setPrimaryData(REC_SIG, 10.0, {{"CO2_12", 400.0}});
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(m().dlfr("SUM")->getNewestData(), 405.0);
    EXPECT_EQ(m().dlfr("NOHIST")->getNewestData(), 2.0);  // a KEY without history gives 0
    EXPECT_EQ(m().dlfr("NONE")->getNewestData(), 0.0);
    EXPECT_EQ(m().dlfr("NONE")->getHistoryCount(), 1);
    EXPECT_EQ(m().dlfr("PRIMARY")->getHistoryCount(), 0);  // nothing stored for formula 0 or below
    EXPECT_EQ(m().dlfr("NEGATIVE")->getHistoryCount(), 0);
}

// An input is a KEY, matched as the KEYs are read (upper-cased), or a number
// written as a whole number. A token that is neither (a KEY with no logger
// line, a misspelt one, a line cut inside its last input, digits followed
// by letters) is named with its line when the file is read, and the entry's
// values are not numbers: read as its leading digits "13CH4" would be 13, a
// plausible value nothing measured, and left out it would move every later
// input into another's place.
TEST_F(Formulas, AnInputThatNamesNoKeyIsNoNumber) {
    struct Case {
        const char* inputs;
        double sum;               // NaN: not a number
        const char* named;        // the token named when the file is read; "" for none
    };
    const std::vector<Case> cases = {
        {"CO2_12 13CO2", 400.0 + 1.5, ""},
        {"co2_12 13co2", 400.0 + 1.5, ""},             // KEYs in lower case
        {"Co2_12 12 0.5 1e3 -2 +0.5", 400.0 + 12 + 0.5 + 1e3 - 2 + 0.5, ""},
        {"CO2_12 13CH4", kNaN, "13CH4"},               // no logger of that KEY
        {"13CH4 CO2_12", kNaN, "13CH4"},
        {"CO2_12 13C", kNaN, "13C"},                   // a line cut in its last input
        {"12abc CO2_12", kNaN, "12abc"},
        {"CO2_12 junk 5", kNaN, "junk"},
        {"CO2_12 nan1", kNaN, "nan1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        load(std::string("CO2_12 c R N PPM 0\n13CO2 d R N PPM 0\nSUM s R Y PPM 1 ") + c.inputs + "\n");
        m().setPrimaryData(REC_SIG, 10.0, {{"CO2_12", 400.0}, {"13CO2", 1.5}});
        EXPECT_EQ(pass(), "");  // said once, when the file was read
        for (DataLogger* logger : {m().dlfr("SUM"), m().dlvr("SUM")}) {
            if (std::isnan(c.sum)) {
                EXPECT_TRUE(std::isnan(logger->getNewestData())) << logger->getNewestData();
            } else {
                EXPECT_DOUBLE_EQ(logger->getNewestData(), c.sum);
            }
        }
        if (*c.named == 0) {
            EXPECT_EQ(loadMessages_, "");
        } else {
            EXPECT_NE(loadMessages_.find(" line 5: SUM: the formula input \"" + std::string(c.named) +
                                         "\" is neither a KEY nor a number; the values of SUM are not numbers."),
                      std::string::npos)
                << loadMessages_;
            EXPECT_EQ(loadMessages_.find("needs"), std::string::npos) << loadMessages_;
        }
    }
}

TEST_F(Formulas, SimpleFormulas) {
    EXPECT_EQ(formula(1, "1 2 3.5"), 6.5);
    EXPECT_EQ(formula(2, "2 3"), fakeDel("PDB_CARBON", 2, 3));
    EXPECT_EQ(formula(3, "1 2"), 12.0);
    EXPECT_EQ(formula(3, ""), 0.0);  // no inputs: the hook gets 0
    EXPECT_EQ(formula(4, "2 3 5 4 7"), 2.0 * (5.0 / 4.0 + 7.0 * 3.0));
    EXPECT_EQ(formula(12, "49 20000"), 49.0 / 0.98);
    EXPECT_EQ(formula(12, "49 2e6"), 49.0);
    EXPECT_EQ(formula(12, "49 1e6"), 49.0);
    EXPECT_TRUE(std::isnan(formula(12, "49 nan")));  // a NaN w is used as it is
    EXPECT_EQ(formula(50, "3 4 2"), (3.0 / 4.0 / 2.0 - 1.0) * 1000.0);
}

TEST_F(Formulas, FitParameterFormula) {
    load("X x R N PPM 5 3 1.9 1.7 2 1 0.5\n"
         "OUT x R N PPM 5 3 2 0 2 1 0.5\n");
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("P" + std::to_string(i));
    m().createSpectraParameterLoggers(2, 0, names, std::vector<bool>(12, false));
    m().createSpectraParameterLoggers(2, 1, names, std::vector<bool>(12, false));
    std::vector<double> values(12);
    for (int i = 0; i < 12; ++i) values[i] = 100.0 + i;
    m().setSpectraParameters(0, REC_SIG, 1.0, values);
    for (double& v : values) v += 100.0;
    m().setSpectraParameters(1, REC_SIG, 1.0, values);
    const std::string messages = pass();
    // Laser int(1.9) = 1, position int(4 x 1.7 + 4) = 10.
    EXPECT_EQ(m().dlfr("X")->getNewestData(), (3.0 * 2.0) / (1.0 + 0.5 * 210.0));
    // Laser 2 does not exist: NaN, with one message however many passes.
    EXPECT_TRUE(std::isnan(m().dlfr("OUT")->getNewestData()));
    EXPECT_NE(messages.find("OUT (formula 5)"), std::string::npos) << messages;
    EXPECT_EQ(pass(), "");
}

TEST_F(Formulas, CarbonDioxideGroup) {
    const double in0 = 390.0, in1 = 4.4, in2 = 1.6, w = 15000.0;
    const double d13 = fakeDel("PDB_CARBON", in0, in1);
    const double d18 = fakeDel("VPDB_OXYGEN", 2.0 * (in0 + in1) + in2, in2);
    const double total = cal_.values[0] * in0;
    const double del13 = cal_.values[1] + d13;
    const double del18 = cal_.values[2] + d18;
    const std::vector<double> split =
        physicalConsts::MultiDelToConcs(total, {"PDB_CARBON", "VPDB_OXYGEN"}, {del13, del18});
    const std::string inputs = "390 4.4 1.6 15000";
    const std::pair<int, double> cases[] = {
        {6, total},           {7, del13},           {8, del18},           {9, split[0]},
        {10, split[1]},       {11, split[2]},       {13, total * dilution_}, {14, dry(total, w)},
        {15, dry(split[0], w)}, {16, dry(split[1], w)}, {17, dry(split[2], w)},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_DOUBLE_EQ(formula(id, inputs), expected);
        EXPECT_EQ(cal_.asked, in0);  // the calibration is taken at in[0]
    }
    // The split conserves the calibrated total.
    EXPECT_NEAR(split[0] + split[1] + split[2], total, 1e-9);
}

TEST_F(Formulas, NitrousOxideGroup) {
    // in[0..13]: NNO, alpha, beta, 18O, 17O, a, unused, k1 lin, k1 sq, b, unused, k2 lin, k2 sq, s.
    std::vector<double> in = {300, 1.1, 1.2, 0.6, 0.1, 2.0, 99, 0.01, 0.002, 3.0, 99, 0.02, 0.001, 0.5};
    auto expected = [&](int id, const std::vector<double>& x, const std::vector<double>& cal) {
        const double a = (x[5] >= 1e-6 && x[5] < 1e6) ? x[5] : 0.0;
        const double b = (x[9] >= 1e-6 && x[9] < 1e6) ? x[9] : 0.0;
        const double s = x[13] >= 0.2 ? x[13] : 0.32;
        const double n = 2 * x[0] + x[1] + x[2];
        const double t0 = x[0] + x[1] + x[2] + x[3] + x[4];
        const double t = cal[0] * t0;
        double k1 = x[7] * a + x[8] * a * a, k2 = x[11] * b + x[12] * b * b;
        if (t > 0.2) {
            k1 /= t / s;
            k2 /= t / s;
        }
        const double da = cal[1] + fakeDel("AIR_NITROGEN", n, x[1]) - k1 - k2;
        const double db = cal[2] + fakeDel("AIR_NITROGEN", n, x[2]) - k1 - k2;
        const double d18 = cal[3] + fakeDel("VSMOW_OXYGEN", x[0], x[3]) - k1 - k2;
        const std::vector<double> split =
            physicalConsts::HalvindDelToConcs(t, {"AIR_NITROGEN", "AIR_NITROGEN", "VSMOW_OXYGEN"}, {da, db, d18});
        const double values[] = {t, da, db, d18, split[0], split[1], split[2], split[3], (da + db) / 2 - k1 - k2, cal[1]};
        return values[id - 30];
    };
    auto text = [](const std::vector<double>& x) {
        std::ostringstream out;
        out.precision(17);
        for (double v : x) out << v << " ";
        return out.str();
    };
    for (int id = 30; id <= 39; ++id) {
        SCOPED_TRACE(id);
        EXPECT_DOUBLE_EQ(formula(id, text(in)), expected(id, in, cal_.values));
    }
    EXPECT_EQ(cal_.asked, 300 + 1.1 + 1.2 + 0.6 + 0.1);

    // s below 0.2 (or NaN) becomes 0.32, not 0.2; a and b outside their
    // range become 0.
    std::vector<double> odd = in;
    odd[13] = 0.1;
    odd[5] = 1e6;
    EXPECT_DOUBLE_EQ(formula(31, text(odd)), expected(31, odd, cal_.values));
    std::vector<double> s032 = odd;
    s032[13] = 0.32;
    EXPECT_DOUBLE_EQ(expected(31, odd, cal_.values), expected(31, s032, cal_.values));

    // T exactly 0.2: k1 and k2 are not divided.
    std::vector<double> edge = in;
    edge[0] = edge[1] = edge[2] = edge[3] = 0.25;
    edge[4] = 0.0;
    cal_.values[0] = 0.2;
    const double undivided = cal_.values[1] + fakeDel("AIR_NITROGEN", 1.0, 0.25) - (0.01 * 2 + 0.002 * 4) -
                             (0.02 * 3 + 0.001 * 9);
    EXPECT_DOUBLE_EQ(formula(31, text(edge)), undivided);

    // A nitrogen isotopomer at or below the floor: no member is a number.
    // The 18O isotopomer at the floor: no 18O delta nor the split that rests
    // on it; the nitrogen deltas and the total stand.
    std::vector<double> zero = in;
    zero[2] = 0.0;
    for (int id = 30; id <= 39; ++id) EXPECT_TRUE(std::isnan(formula(id, text(zero)))) << id;
    std::vector<double> no18 = in;
    no18[3] = 1e-6;
    cal_.values[0] = 1.5;
    for (int id = 30; id <= 39; ++id) {
        const double got = formula(id, text(no18));
        if (id >= 33 && id <= 37) {
            EXPECT_TRUE(std::isnan(got)) << id;
        } else {
            EXPECT_DOUBLE_EQ(got, expected(id, no18, cal_.values)) << id;
        }
    }
}

TEST_F(Formulas, CarbonCorrectionGroup) {
    const double in0 = 2.0, in1 = 0.02, s = in0 + in1;
    const double c12 = fakeCorrect("C12", s, in0) * in0;
    const double c13 = fakeCorrect("C13", s, in1) * in1;
    EXPECT_DOUBLE_EQ(formula(40, "2 0.02"), c12 + c13);
    EXPECT_DOUBLE_EQ(formula(41, "2 0.02"), c12);
    EXPECT_DOUBLE_EQ(formula(42, "2 0.02"), c13);
    EXPECT_DOUBLE_EQ(formula(43, "2 0.02"), fakeDel("PDB_CARBON", c12, c13));
}

TEST_F(Formulas, SingleDeltaGroup) {
    const double in0 = 2.0, in1 = 0.0225;
    const double total = cal_.values[0] * (in0 + in1);
    const double del = cal_.values[1] + fakeDel("PDB_CARBON", in0, in1);
    const std::vector<double> split = physicalConsts::delToConcs("PDB_CARBON", total, del);
    const double x = 3.0, corr = 0.5 + 0.25 * x + 0.125 * x * x + 0.0625 * x * x * x;
    const std::string above = "2 0.0225 3 1 0.5 0.25 0.125 0.0625";
    EXPECT_DOUBLE_EQ(formula(51, above), total);
    EXPECT_EQ(cal_.asked, in0 + in1);
    EXPECT_DOUBLE_EQ(formula(52, above), split[0]);
    EXPECT_DOUBLE_EQ(formula(53, above), split[1]);
    EXPECT_DOUBLE_EQ(formula(54, above), del + corr);
    EXPECT_DOUBLE_EQ(formula(55, above), corr);
    // in[2] equal to in[3], or NaN: no correction.
    EXPECT_DOUBLE_EQ(formula(54, "2 0.0225 3 3 0.5 0.25 0.125 0.0625"), del);
    EXPECT_EQ(formula(55, "2 0.0225 nan 1 0.5 0.25 0.125 0.0625"), 0.0);
}

// The calculators hold an absent gas at their floor (-1e-6 ppm for a line,
// 1e-6 ppm for a basis): no delta or ratio is taken of a concentration at or
// below it or of one that is not a number, nor is anything split from such a
// delta; the totals stay measurements.
TEST_F(Formulas, NoDeltaOfAConcentrationAtTheFloor) {
    const struct {
        int id;
        const char* inputs;
        bool number;
    } cases[] = {
        {2, "2 0.02", true},          {2, "2 1e-6", false},          {2, "-1e-6 0.02", false},
        {2, "0 0", false},            {2, "nan 0.02", false},        {2, "2 1.1e-6", true},
        {6, "390 1e-6 1.6", true},    {7, "390 1e-6 1.6", false},    {8, "390 1e-6 1.6", true},
        {8, "390 4.4 -1e-6", false},  {9, "390 1e-6 1.6", false},    {14, "390 -1e-6 1.6 0", true},
        {40, "2 1e-6", true},         {43, "2 1e-6", false},         {43, "1e-6 0.02", false},
        {50, "3 1e-6 2", false},      {50, "1e-6 4 2", false},       {50, "3 4 0", false},
        {51, "2 -1e-6 0 1 0 0 0 0", true}, {52, "2 -1e-6 0 1 0 0 0 0", false},
        {54, "2 -1e-6 0 1 0 0 0 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + ": " + c.inputs);
        EXPECT_EQ(std::isfinite(formula(c.id, c.inputs)), c.number);
    }
    // The isotope delta itself is not asked of a zero gas, so it does not
    // complain every pass about a major concentration too small.
    load("D d R N DEL 2 0 0\n");
    manager_->initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
    EXPECT_EQ(pass(), "");
    EXPECT_TRUE(std::isnan(m().dlfr("D")->getNewestData()));
}

// A quantity derived from a value that is not a number is none, also where
// a hook would answer a number for it (the concentration correction gives
// its neutral factor, the dilution controller 0 without a sample flow).
TEST_F(Formulas, DerivedFromANonNumberIsNotANumber) {
    static Calibration constant{{1.0, 0.0, 0.0, 0.0}};
    auto numberFor = [this](const std::string& line) {
        load(line);
        manager_->initPPMCorrectFunc([](std::string, double, double) { return 1.0; });
        manager_->initSamplePPMFunc(&dilution_, [](void*, double) { return 0.0; });
        manager_->initIsoCalCO2(&constant, fakeCal);
        pass();
        return m().dlfr("X")->getNewestData();
    };
    // in[3], the 18O isotopomer, enters the total at which the calibration
    // of every nitrous oxide delta is looked up.
    const std::string n2o = "31 300 1.1 1.2 nan 0.1 2 99 0.01 0.002 3 99 0.02 0.001 0.5";
    for (const std::string& inputs : {std::string("3 nan"), std::string("13 nan 4.4 1.6"), std::string("42 nan 0.02"), n2o}) {
        EXPECT_TRUE(std::isnan(numberFor("X x R N PPM " + inputs + "\n"))) << inputs;
    }
    EXPECT_EQ(numberFor("X x R N PPM 42 2 0.02\n"), 0.02);
}

// A formula number the program does not compute (one of the undefined
// ranges) is named once when the file is read, with its line and number; its
// values are not numbers in every pass, never a plausible 0, and the passes
// say nothing. A number of 0 or below is a measured quantity whatever follows
// it on the line: no message, no value from a pass, and what the fit hands
// in is what it holds.
TEST_F(Formulas, AFormulaNumberThatIsNoFormulaIsNamedOnceAndGivesNaN) {
    for (const std::string id : {"18", "25", "29", "44", "49", "56", "99", "1000"}) {
        SCOPED_TRACE(id);
        load("X x R Y PPM " + id + " 1 2\n");
        const std::string said = dir_.path() + "/d.ini line 3: X: DataLoggerManger() func " + id + " undefined.";
        EXPECT_NE(loadMessages_.find(said), std::string::npos) << loadMessages_;
        EXPECT_NE(loadMessages_.find("its values are not numbers"), std::string::npos) << loadMessages_;
        EXPECT_EQ(pass(), "");
        EXPECT_EQ(pass(), "");
        EXPECT_EQ(m().dlfr("X")->getHistoryCount(), 2);
        EXPECT_EQ(m().dlvr("X")->getHistoryCount(), 2);
        EXPECT_TRUE(std::isnan(m().dlfr("X")->getNewestData()));
        EXPECT_TRUE(std::isnan(m().dlvr("X")->getNewestData()));
    }
    for (const std::string rest : {"-3", "0 7 8", "-1 measured", "-43 C12 C13", "-0"}) {
        SCOPED_TRACE(rest);
        load("C12 c R N PPM 0\nC13 c R N PPM 0\nX x R Y PPM " + rest + "\n");
        EXPECT_EQ(loadMessages_, "");
        m().setPrimaryData(REC_SIG, 1.0, {{"X", 2.5}, {"C12", 2.0}, {"C13", 0.02}});
        EXPECT_EQ(pass(), "");
        EXPECT_EQ(m().dlfr("X")->getHistoryCount(), 1);
        EXPECT_EQ(m().dlvr("X")->getHistoryCount(), 1);
        EXPECT_EQ(m().dlfr("X")->getNewestData(), 2.5);
        EXPECT_EQ(m().dlvr("X")->getNewestData(), 2.5);
    }
}

TEST_F(Formulas, KeyOrderLag) {
    // A_DEL sorts before B_RAW and sees its previous pass; Z_AFTER sorts
    // after and sees this pass's; SELF sees its own previous result.
    load("C c R N PPM 0\n"
         "B_RAW b R N PPM 1 C\n"
         "A_DEL a R N PPM 1 B_RAW\n"
         "Z_AFTER z R N PPM 1 B_RAW\n"
         "SELF s R N PPM 1 SELF 1\n");
    for (double c : {1.0, 2.0, 3.0}) {
        m().setPrimaryData(REC_SIG, c, {{"C", c}});
        pass(c);
    }
    EXPECT_EQ(m().dlfr("B_RAW")->getNewestData(), 3.0);
    EXPECT_EQ(m().dlfr("A_DEL")->getNewestData(), 2.0);
    EXPECT_EQ(m().dlfr("Z_AFTER")->getNewestData(), 3.0);
    EXPECT_EQ(m().dlfr("SELF")->getNewestData(), 3.0);
    EXPECT_EQ(m().dlfr("A_DEL")->getData(REC_SIG, 10), (std::vector<double>{2.0, 1.0}));
}

TEST_F(Formulas, MissingHooksGiveNaNWithOneMessage) {
    const char* lines =
        "D1 d R N PPM 2 2 3\n"
        "D2 d R N PPM 43 2 3\n"
        "S1 s R N PPM 3 2\n"
        "S2 s R N PPM 13 390 4.4 1.6\n"
        "C1 c R N PPM 6 390 4.4 1.6\n"
        "C2 c R N PPM 51 2 0.02 0 0 0 0 0 0\n"
        "P1 p R N PPM 40 2 0.02\n";
    load(lines);
    DataLoggerManager& manager = m();
    manager.initCarbonDelFunc(nullptr);
    manager.initPPMCorrectFunc(nullptr);
    manager.initSamplePPMFunc(nullptr, fakeSample);  // no dilution controller: no context
    manager.initIsoCalCO2(nullptr, nullptr);
    const std::string messages = pass();
    for (const char* key : {"D1", "D2", "S1", "S2", "C1", "C2", "P1"}) {
        EXPECT_TRUE(std::isnan(manager.dlfr(key)->getNewestData())) << key;
    }
    // One message per missing hook, not per entry or pass.
    for (const char* what : {"no isotope delta function", "no concentration correction function",
                             "no dilution controller", "no isotope calibration table"}) {
        const auto at = messages.find(what);
        EXPECT_NE(at, std::string::npos) << what << " in\n" << messages;
        if (at != std::string::npos) {
            EXPECT_EQ(messages.find(what, at + 1), std::string::npos) << messages;
        }
    }
    EXPECT_EQ(pass(), "");
    EXPECT_TRUE(std::isnan(manager.dlfr("D1")->getNewestData()));
}

TEST_F(Formulas, TooFewInputsOrCalibrationValues) {
    load("SHORT s R N PPM 4 1 2\n"
         "N2O n R N PPM 30 1 2 3\n");
    EXPECT_NE(loadMessages_.find("line 3: SHORT: formula 4 needs 5 inputs, 2 are given"), std::string::npos)
        << loadMessages_;
    EXPECT_NE(loadMessages_.find("line 4: N2O: formula 30 needs 14 inputs, 3 are given"), std::string::npos);
    EXPECT_EQ(pass(), "");
    EXPECT_TRUE(std::isnan(m().dlfr("SHORT")->getNewestData()));
    EXPECT_TRUE(std::isnan(m().dlfr("N2O")->getNewestData()));

    // A calibration of two values for a formula that uses three: the
    // missing one is NaN, said once.
    cal_.values = {1.0, 0.5};
    load("C7 c R N PPM 7 390 4.4 1.6\n"
         "C6 c R N PPM 6 390 4.4 1.6\n");
    const std::string messages = pass();
    EXPECT_EQ(m().dlfr("C6")->getNewestData(), 390.0);
    EXPECT_EQ(m().dlfr("C7")->getNewestData(), 0.5 + fakeDel("PDB_CARBON", 390.0, 4.4));
    EXPECT_NE(messages.find("the isotope calibration gave 2 values, 3 are needed"), std::string::npos) << messages;
    EXPECT_EQ(pass(), "");
}
