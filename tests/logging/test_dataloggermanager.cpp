// The logger manager: the definition file, lookups, category lists, the
// fit-parameter loggers, storing results, averaging counts and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "logging/dataloggermanager.h"
#include "loggertest.h"

namespace {

std::vector<std::string> namesOf(const std::vector<DataLogger*>& loggers) {
    std::vector<std::string> names;
    for (const DataLogger* l : loggers) names.push_back(l->getName(""));
    return names;
}

std::string trimmed(std::string s) { return s.erase(0, s.find_first_not_of(' ')); }

}  // namespace

TEST(DataLoggerManager, DefinitionFileFixture) {
    testing::internal::CaptureStderr();
    DataLoggerManager manager(VREL_TEST_DATA_DIR, "loggers.ini");
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(manager.isRead());

    // Sizes in any case, before the loggers.
    EXPECT_EQ(manager.getFixedRateSize(), 5);
    EXPECT_EQ(manager.getVariableRateSize(), 3);

    // KEYs are upper-cased and looked up exactly; map order is byte order.
    std::vector<std::string> keys;
    for (const auto& [key, logger] : manager.dlmfr()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"13CO2", "CO2", "CO2_DRY", "DRY", "DUP", "GAS_TORR", "H2O", "LOWER",
                                              "LTC0_BITS"}));
    ASSERT_NE(manager.dlfr("CO2"), nullptr);
    ASSERT_NE(manager.dlvr("CO2"), nullptr);
    EXPECT_NE(manager.dlfr("CO2"), manager.dlvr("CO2"));
    EXPECT_EQ(manager.dlfr("co2"), nullptr);
    EXPECT_EQ(manager.dlvr("H2O"), nullptr);        // variable word N
    EXPECT_NE(manager.dlvr("GAS_TORR"), nullptr);   // variable word y
    EXPECT_EQ(manager.dlfr("NOPE"), nullptr);
    EXPECT_EQ(manager.dlvr("NOPE"), nullptr);
    EXPECT_EQ(manager.size(), 9u);  // lookups add nothing

    // Names as written, units from any case; both loggers alike.
    EXPECT_EQ(manager.dlfr("CO2")->getName(""), "        CO2_ppm");
    EXPECT_EQ(manager.dlvr("CO2")->getName(""), "        CO2_ppm");
    EXPECT_EQ(trimmed(manager.dlfr("GAS_TORR")->getName("")), "Pressure_torr");
    EXPECT_EQ(manager.dlfr("LTC0_BITS")->getUnits(), "");
    EXPECT_EQ(manager.dlfr("CO2")->getCapacity(), 5);
    EXPECT_EQ(manager.dlvr("CO2")->getCapacity(), 3);

    // Category lists in file order; the lower-case r joins none, yet the
    // entry exists; the repeated KEY stands twice with its new logger.
    EXPECT_EQ(namesOf(manager.getResultsLoggers()).size(), 5u);
    EXPECT_EQ(manager.getResultsLoggers()[0], manager.dlfr("CO2"));
    EXPECT_EQ(manager.getResultsLoggers()[3], manager.dlfr("13CO2"));
    EXPECT_EQ(manager.getConditionsLoggers(), std::vector<DataLogger*>{manager.dlfr("GAS_TORR")});
    EXPECT_EQ(manager.getHardwareLoggers(),
              (std::vector<DataLogger*>{manager.dlfr("LTC0_BITS"), manager.dlfr("DUP"), manager.dlfr("DUP")}));
    EXPECT_NE(manager.dlfr("LOWER"), nullptr);
    EXPECT_EQ(trimmed(manager.dlfr("DUP")->getName("")), "Second_del");
    EXPECT_NE(manager.dlvr("DUP"), nullptr);

    // What was said, each once: unknown units, unknown category, a line
    // with too few words and one with a formula number that is not one
    // (path and line number), a formula input that is neither KEY nor number.
    const std::string path = std::string(VREL_TEST_DATA_DIR) + "/loggers.ini";
    for (const std::string& expected : {
             std::string("Error in getDataLoggerUnits():BITS\n"),
             std::string("DataLoggerManager type not defined.\n"),
             path + " line 14 \"  # short line\" refused: a logger line needs KEY, name, category, variable, units "
                    "and formula number.\n",
             path + " line 15 \"BAD        Bad       R N PPM x1\" refused: the formula number \"x1\" is not a "
                    "whole number.\n",
             path + " line 11: DRY: the formula input \"h2o_raw\" is neither a KEY nor a number; the values of DRY "
                    "are not numbers.\n",
         }) {
        const auto at = messages.find(expected);
        EXPECT_NE(at, std::string::npos) << expected << "\nin:\n" << messages;
        if (at != std::string::npos) {
            EXPECT_EQ(messages.find(expected, at + 1), std::string::npos) << expected;
        }
    }
    EXPECT_EQ(manager.dlfr("BAD"), nullptr);
    EXPECT_EQ(manager.dlfr("#"), nullptr);
}

TEST(DataLoggerManager, MissingFileAndMissingSizesAreReported) {
    LoggerScratch dir;
    DataLoggerManager missing(dir.path(), "absent.ini");
    EXPECT_FALSE(missing.isRead());
    EXPECT_EQ(missing.dlfr("CO2"), nullptr);
    missing.setPrimaryData(REC_SIG, 1.0, {{"CO2", 1.0}});
    missing.setDependentData(REC_SIG, 1.0);
    EXPECT_TRUE(missing.getResultsLoggers().empty());

    // No sizes: the stated defaults and a message for each. A size line
    // after the first logger applies to the loggers after it; a bad size
    // is refused.
    dir.write("nosizes.ini",
              "A a R Y PPM 0\n"
              "FIXED_RATE_SIZE 7\n"
              "VARIABLE_RATE_SIZE -3\n"
              "B b R Y PPM 0\n");
    testing::internal::CaptureStderr();
    DataLoggerManager manager(dir.path(), "nosizes.ini");
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("no FIXED_RATE_SIZE before the first logger line; fixed-rate loggers hold 1000 entries."),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("no VARIABLE_RATE_SIZE before the first logger line; variable-rate loggers hold 1000"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("line 3 \"VARIABLE_RATE_SIZE -3\" refused"), std::string::npos) << messages;
    EXPECT_EQ(manager.dlfr("A")->getCapacity(), DataLoggerManager::kDefaultFixedRateSize);
    EXPECT_EQ(manager.dlvr("A")->getCapacity(), DataLoggerManager::kDefaultVariableRateSize);
    EXPECT_EQ(manager.dlfr("B")->getCapacity(), 7);
    EXPECT_EQ(manager.dlvr("B")->getCapacity(), DataLoggerManager::kDefaultVariableRateSize);
}

// Definitions with which no data row could be written are unusable, and say
// why with the file's path; files with a results logger are usable, a last
// line without a line end included.
TEST(DataLoggerManager, DefinitionsThatLeaveNoRowOrAreCutAreUnusable) {
    LoggerScratch dir;
    const std::string sizes = "FIXED_RATE_SIZE 10\nVARIABLE_RATE_SIZE 10\n";
    const std::string whole = sizes + "GAS_TORR GasP C Y TORR 0\n12CH4 12CH4 R Y PPM 0\nCH4 CH4 R Y PPM 40 12CH4 13CH4\n";
    std::string bytes(4096, '\0');
    unsigned seed = 7;
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* what;
        std::string text;  // nothing written when it is "-"
        std::string why;   // after "<path>"; empty: usable
    };
    const std::vector<Case> cases = {
        {"missing", "-",
         ": the logger definition file cannot be opened (missing, unreadable or no file): no logger is defined and no "
         "data row could be written."},
        {"empty", "", ": no logger is defined: no data row could be written."},
        {"comments and sizes only", "# loggers\n" + sizes, ": no logger is defined: no data row could be written."},
        {"no results logger", sizes + "GAS_TORR GasP C Y TORR 0\n",
         ": no results logger (category R) is defined: no data row could be written."},
        {"every number huge", "FIXED_RATE_SIZE 9999999999999999999\nGAS_TORR GasP C Y TORR 9999999999999999999\n"
                              "12CH4 12CH4 R Y PPM 9999999999999999999\n",
         ": no logger is defined: no data row could be written."},
        {"random bytes", bytes, ": no logger is defined: no data row could be written."},
        // A last line without a line end is read like any other line: it
        // is whole, or refused by the rules of every line.
        {"no line end after the last line", whole.substr(0, whole.size() - 1), ""},
        {"last line cut before its formula number", whole.substr(0, whole.find("CH4 CH4 R")) + "CH4 CH4 R Y PP", ""},
        {"cut in a size line", sizes.substr(0, 18), ": no logger is defined: no data row could be written."},
        {"whole", whole, ""},
        {"whole with CR LF line ends", std::regex_replace(whole, std::regex("\n"), "\r\n"), ""},
        {"no line end after a last comment", whole + "# derived quantit", ""},
        {"whole, blank lines last", whole + "\n  \n", ""},
        {"huge sizes", "FIXED_RATE_SIZE 9999999999999999999\nVARIABLE_RATE_SIZE 2147483647\n12CH4 12CH4 R Y PPM 0\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text != "-") dir.write("l.ini", c.text);
        testing::internal::CaptureStderr();
        DataLoggerManager manager(dir.path(), "l.ini");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(manager.unusable(), c.why.empty() ? "" : dir.path() + "/l.ini" + c.why);
        std::filesystem::remove(dir.path() + "/l.ini");
    }
    // The last line without a line end defines its quantity whole, with
    // every input; cut before its formula number it is refused like any
    // line that lacks a field.
    dir.write("l.ini", sizes + "12CH4 12CH4 R Y PPM 0\n13CH4 13CH4 R Y PPM 0\nCH4 CH4 R Y PPM 40 12CH4 13CH4");
    DataLoggerManager unended(dir.path(), "l.ini");
    unended.initPPMCorrectFunc([](std::string, double, double) { return 1.0; });
    unended.setPrimaryData(REC_SIG, 1.0, {{"12CH4", 1.0}, {"13CH4", 0.0112372 * 1.0}});
    testing::internal::CaptureStderr();
    unended.setDependentData(REC_SIG, 1.0);
    testing::internal::GetCapturedStderr();  // no delta function: the delta is not a number
    ASSERT_NE(unended.dlfr("CH4"), nullptr);
    EXPECT_NEAR(unended.dlfr("CH4")->getNewestData(), 1.0112372, 1e-9);
    dir.write("l.ini", whole.substr(0, whole.find("CH4 CH4 R")) + "CH4 CH4 R Y PP");
    testing::internal::CaptureStderr();
    DataLoggerManager cut(dir.path(), "l.ini");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 5 \"CH4 CH4 R Y PP\" refused"), std::string::npos);
    EXPECT_EQ(cut.dlfr("CH4"), nullptr);

    // A file name without its value leaves only the folder: no file.
    DataLoggerManager folder(dir.path(), "");
    EXPECT_NE(folder.unusable().find("cannot be opened"), std::string::npos) << folder.unusable();

    // Huge sizes hold as many entries as an int counts, without taking the
    // memory for them before they come.
    dir.write("l.ini", "FIXED_RATE_SIZE 2147483647\nVARIABLE_RATE_SIZE 2147483647\n12CH4 12CH4 R Y PPM 0\n");
    DataLoggerManager huge(dir.path(), "l.ini");
    for (int i = 0; i < 100; ++i) huge.setPrimaryData(REC_SIG, i, {{"12CH4", 2.0 + i}});
    EXPECT_EQ(huge.dlvr("12CH4")->getCapacity(), 2147483647);
    EXPECT_EQ(huge.dlfr("12CH4")->getHistoryCount(), 100);
    EXPECT_EQ(huge.dlfr("12CH4")->getNewestData(), 101.0);
}

// A measured quantity (formula number 0 or below) whose KEY nothing hands
// in is named once, with the file, line and KEY; its values are not numbers
// in every pass (and so is what is derived from it), until a value comes
// after all. The KEYs that are handed in are not touched.
TEST(DataLoggerManager, AMeasuredQuantityNothingHandsInIsNamedOnceAndNotANumber) {
    LoggerScratch dir;
    dir.write("l.ini",
              "FIXED_RATE_SIZE 10\nVARIABLE_RATE_SIZE 10\n"
              "12CH4 12CH4 R Y PPM 0\n"
              "CH4 CH4 R Y PPM -40 12CH4 13CH4\n"
              "SUM Sum R N PPM 1 CH4 12CH4\n"
              "GAS_TORR GasP C Y TORR 0\n");
    DataLoggerManager manager(dir.path(), "l.ini");
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.expectPrimaryKeys({"12CH4", "GAS_TORR", "HZ", "13CH4"}), 1);
    EXPECT_EQ(manager.expectPrimaryKeys({"12CH4", "GAS_TORR", "HZ", "13CH4"}), 0);  // once
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir.path() + "/l.ini line 4: CH4: formula number -40 marks a measured quantity, but no fit gives a value "
                           "for CH4: no fitted spectrum, condition or instrument reading of this configuration is "
                           "handed in under this KEY; its values are not numbers.\n");
    for (double t : {1.0, 2.0}) {
        manager.setPrimaryData(REC_SIG, t, {{"12CH4", 2.0}, {"GAS_TORR", 100.0}});
        manager.setDependentData(REC_SIG, t);
        EXPECT_TRUE(std::isnan(manager.dlfr("CH4")->getNewestData()));
        EXPECT_TRUE(std::isnan(manager.dlvr("CH4")->getNewestData()));
        EXPECT_TRUE(std::isnan(manager.dlfr("SUM")->getNewestData()));
        EXPECT_EQ(manager.dlfr("12CH4")->getNewestData(), 2.0);
        EXPECT_EQ(manager.dlvr("GAS_TORR")->getNewestData(), 100.0);
    }
    EXPECT_EQ(manager.dlfr("CH4")->getHistoryCount(), 2);
    EXPECT_EQ(manager.dlfr("12CH4")->getHistoryCount(), 2);
    // A value that comes after all is held, not replaced by a pass.
    manager.setPrimaryData(REC_SIG, 3.0, {{"12CH4", 2.0}, {"CH4", 2.02}});
    manager.setDependentData(REC_SIG, 3.0);
    EXPECT_EQ(manager.dlfr("CH4")->getNewestData(), 2.02);
    EXPECT_EQ(manager.dlfr("SUM")->getNewestData(), 4.02);
    EXPECT_EQ(manager.dlfr("CH4")->getHistoryCount(), 3);
}

TEST(DataLoggerManager, PrimaryDataAveragingCountAndReset) {
    LoggerScratch dir;
    dir.write("l.ini",
              "FIXED_RATE_SIZE 10\nVARIABLE_RATE_SIZE 10\n"
              "CO2 CO2 R Y PPM 0\n"
              "H2O H2O R N PPM 0\n");
    DataLoggerManager manager(dir.path(), "l.ini");

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    manager.setPrimaryData(REC_SIG, 100.0, {{"CO2", 400.0}, {"H2O", 10.0}, {"UNKNOWN", 1.0}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(manager.dlfr("UNKNOWN"), nullptr);
    EXPECT_EQ(manager.dlfr("CO2")->getNewestData(), 400.0);
    EXPECT_EQ(manager.dlvr("CO2")->getNewestData(), 400.0);
    EXPECT_EQ(manager.dlfr("H2O")->getNewestFlag(), REC_SIG);

    // The averaging count reaches the variable-rate loggers only.
    manager.setNumToAvg(2);
    EXPECT_EQ(manager.dlvr("CO2")->getNumToAvg(), 2);
    EXPECT_EQ(manager.dlfr("CO2")->getNumToAvg(), 1);
    EXPECT_EQ(manager.dlfr("H2O")->getNumToAvg(), 1);
    manager.setPrimaryData(REC_SIG, 101.0, {{"CO2", 1.0}});
    manager.setPrimaryData(REC_SIG, 102.0, {{"CO2", 3.0}});
    EXPECT_EQ(manager.dlfr("CO2")->getHistoryCount(), 3);
    EXPECT_EQ(manager.dlvr("CO2")->getHistoryCount(), 2);
    EXPECT_EQ(manager.dlvr("CO2")->getNewestData(), 2.0);

    manager.createSpectraParameterLoggers(1, 0, {"BL0"}, {true});
    manager.setSpectraParameters(0, REC_SIG, 103.0, {7.0});
    manager.resetLoggers(1000.0);
    for (DataLogger* l : {manager.dlfr("CO2"), manager.dlvr("CO2"), manager.dlfr("H2O"),
                          manager.getSpectraParameterLoggers()[0]}) {
        EXPECT_EQ(l->getHistoryCount(), 0);
    }
    manager.setPrimaryData(CAL, 1005.0, {{"CO2", 1.0}, {"H2O", 1.0}});
    manager.setSpectraParameters(0, CAL, 1005.0, {1.0});
    EXPECT_EQ(manager.dlfr("CO2")->getNewestTime(), 5.0);
    EXPECT_EQ(manager.dlfr("H2O")->getNewestTime(), 5.0);
    EXPECT_EQ(manager.getSpectraParameterLoggers()[0]->getNewestTime(), 5.0);
    EXPECT_EQ(manager.dlvr("CO2")->getHistoryCount(), 0);  // one value of a block of two
}

TEST(DataLoggerManager, SpectraParameterLoggers) {
    LoggerScratch dir;
    dir.write("l.ini", "FIXED_RATE_SIZE 4\nVARIABLE_RATE_SIZE 4\n");
    DataLoggerManager two(dir.path(), "l.ini");
    two.createSpectraParameterLoggers(2, 0, {"BL0T", "BL1F"}, {true, false});
    two.createSpectraParameterLoggers(2, 1, {"BL0T", "BL1F"}, {false, true});
    const std::vector<DataLogger*> all = two.getSpectraParameterLoggers();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(namesOf(all), (std::vector<std::string>{"         BL0T_A", "         BL1F_A", "         BL0T_B",
                                                      "         BL1F_B"}));
    EXPECT_EQ(all[0]->getPrintFlag(), true);
    EXPECT_EQ(all[1]->getPrintFlag(), false);
    EXPECT_EQ(all[3]->getPrintFlag(), true);
    EXPECT_EQ(all[0]->getCapacity(), 4);
    EXPECT_EQ(all[0]->getNumToAvg(), 1);

    // Values go in order; values beyond the loggers are ignored, and an
    // unknown laser or a short vector store nothing out of range.
    two.setSpectraParameters(1, REC_SIG, 0.0, {5.0, 6.0, 7.0});
    EXPECT_EQ(all[2]->getNewestData(), 5.0);
    EXPECT_EQ(all[3]->getNewestData(), 6.0);
    EXPECT_EQ(all[0]->getHistoryCount(), 0);
    two.setSpectraParameters(2, REC_SIG, 0.0, {1.0});
    two.setSpectraParameters(0, REC_SIG, 0.0, {1.0});
    EXPECT_EQ(all[0]->getNewestData(), 1.0);
    EXPECT_EQ(all[1]->getHistoryCount(), 0);

    // Building a laser again replaces its set.
    two.createSpectraParameterLoggers(2, 0, {"X"}, {true});
    EXPECT_EQ(namesOf(two.getSpectraParameterLoggers()),
              (std::vector<std::string>{"            X_A", "         BL0T_B", "         BL1F_B"}));

    DataLoggerManager one(dir.path(), "l.ini");
    one.createSpectraParameterLoggers(1, 0, {"BL0T"}, {});  // missing print flags: off
    EXPECT_EQ(namesOf(one.getSpectraParameterLoggers()), std::vector<std::string>{"           BL0T"});
    EXPECT_FALSE(one.getSpectraParameterLoggers()[0]->getPrintFlag());
}
