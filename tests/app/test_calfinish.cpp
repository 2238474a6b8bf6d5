// The completion of a calibration run per model: which groups are averaged
// over the run (with the entry count running through them), where the means
// go, the console lines, the flags cleared, the sequencer acknowledged and
// the dashboard shown; and the skips of what cannot be applied.
#include "tests/app/promptrig.h"

#include <memory>

#include "fit/isocaltable.h"
#include "logging/dataloggermanager.h"

namespace {

using namespace promptrig;

using LoggedRun = std::vector<std::pair<dataFlag, double>>;

// A calibration run of n equal values, between two values of another flag.
LoggedRun calRun(double v, int n = 5) {
    LoggedRun run{{NORMAL, 0.0}};
    for (int i = 0; i < n; ++i) run.push_back({CAL, v});
    run.push_back({NORMAL, 0.0});
    return run;
}

bool sameFlags(const CalFlags& a, const CalFlags& b) {
    return a.calCH4 == b.calCH4 && a.calH2O == b.calH2O && a.calCO2 == b.calCO2 && a.calN2O == b.calN2O &&
           a.calCO == b.calCO;
}

class CalFinish : public ::testing::Test {
protected:
    void SetUp() override {
        form_.daqRecord.fitFactories = {&fitter0_, &fitter1_};
        fitter0_.journal = fitter1_.journal = &journal_;
        fitter0_.name = "0";
        fitter1_.name = "1";
        form_.dashboardShowGUI = [this](bool on) { dashboard_.push_back(on); };
        seq_.sequences[0] = {{0, "flush"}};
        seq_.sequences[1] = {{0, "measure"}};
        seq_.sequences[2] = {{0, "after cal"}, {0, "end"}};
        seq_.seq = 2;
        // H2O: the newest three of its run differ from the rest, so the
        // count handed on from the averages before it shows. (An average
        // over a window that ends with the value of another flag that ended
        // the run takes one entry fewer than the window.)
        LoggedRun water{{NORMAL, 0.0}};
        for (double v : {10.0, 10.0, 10.0, 20.0, 20.0, 20.0}) water.push_back({CAL, v});
        water.push_back({NORMAL, 0.0});
        runs_ = {{"CH4", calRun(1.9)},     {"DELTA", calRun(-8.0)},    {"D13C", calRun(-45.0)},
                 {"H2O", water},            {"N2O", calRun(0.33)},      {"CO2", calRun(400.0)},
                 {"CO2_DRY", calRun(399.0)}, {"DELTA18", calRun(1.0)},  {"DELTA17", calRun(0.5)},
                 {"D15NA", calRun(1.0)},    {"D15NB", calRun(2.0)},     {"D18O", calRun(3.0)},
                 {"12CH4", calRun(2.1)},    {"12CO2", calRun(410.0)},   {"12CO", calRun(0.1)}};
    }

    // The loggers of runs_, each fed its values.
    std::map<std::string, DataLogger*> loggers() {
        std::string def = "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 10\n";
        for (const auto& [key, run] : runs_) def += key + " " + key + " R Y PPM 0\n";
        scratch_.write("loggers.ini", def);
        manager_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        for (const auto& [key, run] : runs_) {
            double t = 0.0;
            for (const auto& [flag, v] : run) manager_->dlfr(key)->setData(flag, t += 1.0, v);
        }
        return manager_->dlmfr();
    }

    // An isotope table of n value columns, calibration gas `gas`, no
    // adjustment yet.
    void makeTable(const std::vector<double>& gas) {
        const int n = static_cast<int>(gas.size());
        std::string rows;
        for (int r = 1; r <= 3; ++r) {
            rows += std::to_string(1000 * r);
            for (int c = 0; c < n; ++c) rows += c == 0 ? " 1.0" : " 0.0";
            rows += "\n";
        }
        scratch_.write("iso.ini", rows);
        std::filesystem::remove(scratch_.path() + "/iso.ini.cal");  // no adjustment from an earlier case
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        table_ = std::make_unique<isoCalTable>(scratch_.path(), "iso.ini", n);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        table_->setCalGas(gas);
        form_.daqRecord.isoCalTable = table_.get();
    }

    // One completion call; standard output and error come back.
    std::pair<std::string, std::string> finish(const std::map<std::string, DataLogger*>& map,
                                               const std::string& model) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        form_.checkCalFinished(seq_, map, model);
        const std::string err = testing::internal::GetCapturedStderr();
        return {testing::internal::GetCapturedStdout(), err};
    }

    Scratch scratch_;
    TMainForm form_;
    RecordingFitter fitter0_, fitter1_;
    std::vector<std::string> journal_;
    std::vector<bool> dashboard_;
    ScriptedSequencer seq_;
    std::map<std::string, LoggedRun> runs_;
    std::unique_ptr<DataLoggerManager> manager_;
    std::unique_ptr<isoCalTable> table_;
};

TEST_F(CalFinish, EachModelAppliesItsFlaggedGroupsInOrder) {
    struct Case {
        const char* name;
        const char* model;
        CalFlags flags;
        std::vector<std::string> journal;  // fitter:molecule, in order
        std::vector<double> tableGas;      // the table's calibration gas; empty: no table
        std::vector<double> adjustment;    // the table's adjustment after the completion
        const char* console;               // a line the completion writes, or ""
        CalFlags after;
        bool acknowledged;
    };
    const Case cases[] = {
        {"Gorvath: table, then H2O over the entries the D13C average used",
         "Gorvath",
         {true, true, false, false, true},
         {"0:16"},
         {2.0, -47.0},
         {2.0 / 1.9, -2.0},
         "In Cal Meas: Current H2O = 20\n",
         {false, false, false, false, true},
         true},
        {"Gorvath: H2O alone averages its whole run", "Gorvath", {false, true, false, false, false}, {"0:16"}, {2.0, -47.0},
         {1.0, 0.0}, "In Cal Meas: Current H2O = 15\n", {}, true},
        {"Gorvath: N2O", "Gorvath", {false, false, false, true, false}, {"0:8"}, {2.0, -47.0}, {1.0, 0.0},
         "In Cal Meas: Current N2O = 0.33\n", {}, true},
        {"Tirzel triggers on CO2_DRY and averages CO2", "Tirzel", {false, false, true, false, false}, {},
         {380.0, -9.0, 2.0}, {380.0 / 400.0, -1.0, 1.0}, "", {}, true},
        {"Pelquist", "Pelquist", {false, false, true, false, false}, {}, {380.0, -9.0, 2.0, 0.0},
         {380.0 / 400.0, -1.0, 1.0, -0.5}, "", {}, true},
        {"Halvind with a three-sigma H2O", "Halvind", {false, true, false, true, false}, {"0:16"},
         {0.3, 0.0, 0.0, 0.0}, {0.3 / 0.33, -1.0, -2.0, -3.0}, "", {}, true},
        {"Vonker: 12CH4, 12CO2 on fitter 1, H2O", "Vonker", {true, true, true, false, false}, {"0:1", "1:4", "0:16"},
         {}, {}, "", {}, true},
        {"Ravoc", "Ravoc", {false, false, false, true, true}, {"0:8", "0:22"}, {}, {}, "", {}, true},
        {"Vonker with no flag: nothing applied, still acknowledged", "Vonker", {false, false, false, true, true}, {},
         {}, {}, "", {false, false, false, true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.clear();
        dashboard_.clear();
        seq_.answers.clear();
        form_.daqRecord.isoCalTable = nullptr;
        if (!c.tableGas.empty()) makeTable(c.tableGas);
        form_.calFlags = c.flags;
        const auto [out, err] = finish(loggers(), c.model);
        EXPECT_EQ(journal_, c.journal);
        if (table_ && !c.tableGas.empty()) {
            const std::vector<double>& adj = table_->getCalTable();
            ASSERT_EQ(adj.size(), c.adjustment.size());
            for (std::size_t i = 0; i < adj.size(); ++i) EXPECT_NEAR(adj[i], c.adjustment[i], 1e-12) << i;
        }
        if (*c.console != '\0') {
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
        EXPECT_TRUE(sameFlags(form_.calFlags, c.after));
        EXPECT_EQ(seq_.answers, (std::vector<Answer>{{0.0, 100.0, true, -1}}));
        EXPECT_EQ(dashboard_, std::vector<bool>{true});
        table_.reset();
    }
}

// The basis family applies total and delta on every ended run, whatever was
// entered, and neither clears flags nor acknowledges the sequencer.
TEST_F(CalFinish, BasisFamilyAppliesTotalAndDeltaWithoutAcknowledging) {
    for (const char* model : {"Brevol", "Quarnel", "Fennick", "Sorvane"}) {
        SCOPED_TRACE(model);
        fitter0_.calls.clear();
        dashboard_.clear();
        seq_.answers.clear();
        form_.calFlags = {true, true, true, true, true};
        const std::map<std::string, DataLogger*> map = loggers();
        finish(map, model);
        ASSERT_EQ(fitter0_.calls.size(), 1u);
        EXPECT_EQ(fitter0_.calls[0].what, "coefficients(total, delta)");
        EXPECT_DOUBLE_EQ(fitter0_.calls[0].total, 1.9);
        EXPECT_DOUBLE_EQ(fitter0_.calls[0].delta, -8.0);
        EXPECT_TRUE(fitter1_.calls.empty());
        EXPECT_TRUE(seq_.answers.empty());
        EXPECT_TRUE(sameFlags(form_.calFlags, {true, true, true, true, true}));
        EXPECT_EQ(dashboard_, std::vector<bool>{true});
        // Once per ended run.
        finish(map, model);
        EXPECT_EQ(fitter0_.calls.size(), 1u);
    }
}

TEST_F(CalFinish, NothingHappensWithoutARowOrBeforeTheRunEnds) {
    form_.calFlags = {true, true, true, true, true};
    std::map<std::string, DataLogger*> map = loggers();
    for (const char* model : {"Nimbrel", "Ostrak", "Molvet", "vonker", "Brevol "}) finish(map, model);
    EXPECT_TRUE(fitter0_.calls.empty());
    EXPECT_TRUE(seq_.answers.empty());
    EXPECT_TRUE(dashboard_.empty());
    // No logger was asked: the runs are still there to be noticed.
    EXPECT_TRUE(map.at("12CH4")->finishedACal());
    EXPECT_TRUE(map.at("CH4")->finishedACal());

    // A run that has not ended yet.
    runs_["12CH4"] = {{NORMAL, 0.0}, {CAL, 2.0}, {CAL, 2.0}};
    finish(loggers(), "Vonker");
    EXPECT_TRUE(fitter0_.calls.empty());
    EXPECT_TRUE(seq_.answers.empty());
    EXPECT_TRUE(sameFlags(form_.calFlags, {true, true, true, true, true}));
}

// What cannot be applied is reported and skipped; the rest of the
// completion goes on.
TEST_F(CalFinish, GroupsWithoutEntriesLoggersOrFittersAreSkipped) {
    makeTable({2.0, -47.0});
    // N2O without a calibration entry.
    runs_["N2O"] = {{NORMAL, 0.3}, {NORMAL, 0.3}};
    form_.calFlags = {true, false, false, true, false};
    auto [out, err] = finish(loggers(), "Gorvath");
    EXPECT_NE(err.find("Calibration of N2O skipped: the run holds no calibration entry."), std::string::npos) << err;
    EXPECT_NE(table_->getCalTime(), 0);  // the CH4 group was applied
    EXPECT_TRUE(journal_.empty());
    EXPECT_TRUE(sameFlags(form_.calFlags, {}));
    EXPECT_EQ(seq_.answers.size(), 1u);

    // A missing fitter and a missing logger: Vonker on one laser without H2O.
    form_.daqRecord.fitFactories = {&fitter0_};
    runs_.erase("H2O");
    form_.calFlags = {true, true, true, false, false};
    std::tie(out, err) = finish(loggers(), "Vonker");
    EXPECT_EQ(journal_, std::vector<std::string>{"0:1"});
    EXPECT_NE(err.find("Calibration of 12CO2 skipped: there is no fitter 1."), std::string::npos) << err;
    EXPECT_NE(err.find("Calibration of H2O skipped: there is no logger H2O."), std::string::npos) << err;
    EXPECT_TRUE(sameFlags(form_.calFlags, {}));
    EXPECT_EQ(seq_.answers.size(), 2u);

    // A delta without a calibration entry: the basis family applies nothing.
    runs_["DELTA"] = {{NORMAL, 1.0}, {NORMAL, 1.0}};
    fitter0_.calls.clear();
    std::tie(out, err) = finish(loggers(), "Brevol");
    EXPECT_TRUE(fitter0_.calls.empty());
    EXPECT_NE(err.find("Calibration of CH4, DELTA skipped: the run holds no calibration entry."), std::string::npos)
        << err;

    // The trigger logger missing: said once.
    std::map<std::string, DataLogger*> map = loggers();
    map.erase("CH4");
    std::tie(out, err) = finish(map, "Brevol");
    EXPECT_NE(err.find("No logger CH4"), std::string::npos) << err;
    std::tie(out, err) = finish(map, "Brevol");
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_TRUE(fitter0_.calls.empty());
}

// The dashboard hidden for an accepted calibration comes back when the cal
// sequence has ended, also for the models without a completion.
TEST_F(CalFinish, TheDashboardComesBackWhenTheCalSequenceEnds) {
    CalValuesModel model;
    form_.daqRecord.spectrumModels = {&model};
    for (const char* name : {"Ostrak", "Molvet", "Nimbrel"}) {
        SCOPED_TRACE(name);
        dashboard_.clear();
        ScriptedSequencer seq;
        seq.sequences[1] = {{3, "Calibrate?"}};
        seq.sequences[2] = {{0, "cal gas"}, {0, "flush out"}};
        seq.request = true;
        {
            Operator op;
            op.answers = {"ok"};
            testing::internal::CaptureStdout();
            form_.checkVCPrompt(seq, 50.0, name);
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(dashboard_, std::vector<bool>{false});
        const std::map<std::string, DataLogger*> none;
        form_.checkCalFinished(seq, none, name);
        seq.update(0.0, 0.0, true, -1);
        form_.checkCalFinished(seq, none, name);
        EXPECT_EQ(dashboard_, std::vector<bool>{false});
        seq.update(0.0, 0.0, true, -1);  // the cal sequence ends
        form_.checkCalFinished(seq, none, name);
        form_.checkCalFinished(seq, none, name);
        EXPECT_EQ(dashboard_, (std::vector<bool>{false, true}));
    }
}

}  // namespace
