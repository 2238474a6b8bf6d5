// The table of instrument models: a name is found only as written, every
// other name has no model-specific behaviour, and each model answers the
// questions of the measurement cycle, the fit driver and the calibration
// prompts as the instrument needs.
#include "core/instrumentmodels.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Gases = std::vector<std::string>;

TEST(InstrumentModels, EachModelAnswersForItsOwnBehaviour) {
    struct Case {
        const char* name;
        RingDownRule ringDown;
        bool ground;
        Gases analogOutputs;
        const char* dilution;
        LockRule lock;
        const char* feedback;
        int isotopeColumns;
        CalEntryFamily entry;
        const char* calTrigger;
    };
    using R = RingDownRule;
    using L = LockRule;
    using F = CalEntryFamily;
    const Case cases[] = {
        {"Ravoc", R::FixedToControl, false, {"12CO", "N2O"}, "", L::None, "", 0, F::Line, "N2O"},
        {"Pelquist", R::FixedToControl, false, {}, "CO2", L::CarbonDioxide, "12CO2", 4, F::Isotope, "CO2"},
        {"Jextor", R::TenMicroseconds, false, {}, "", L::None, "", 0, F::None, ""},
        {"Orvesk", R::General, true, {}, "", L::None, "", 0, F::None, ""},
        {"Sorvane", R::General, true, {}, "CH4", L::Methane, "", 0, F::Basis, "CH4"},
        {"Vonker", R::General, false, {"12CH4", "12CO2", "H2O"}, "", L::None, "12CH4", 0, F::Line, "12CH4"},
        {"Kalmet", R::General, false, {"O2", "12CO2", "H2O"}, "", L::None, "", 0, F::None, ""},
        {"Lurvan", R::General, false, {"12CO2", "12CH4", "C2H2"}, "", L::None, "", 0, F::None, ""},
        {"Ostrak", R::General, false, {"12CH4", "12CO2"}, "", L::None, "", 0, F::Line, ""},
        {"Zantor", R::General, false, {"12CH4"}, "", L::None, "", 0, F::None, ""},
        {"Brevol", R::General, false, {}, "CH4", L::None, "", 0, F::Basis, "CH4"},
        {"Quarnel", R::General, false, {}, "CH4", L::None, "", 0, F::Basis, "CH4"},
        {"Fennick", R::General, false, {}, "CH4", L::Methane, "", 0, F::Basis, "CH4"},
        {"Mardovan", R::General, false, {}, "CO2", L::CarbonDioxide, "12CO2", 3, F::Isotope, "CO2_DRY"},
        {"Tirzel", R::General, false, {}, "CO2", L::CarbonDioxide, "12CO2", 3, F::Isotope, "CO2_DRY"},
        {"Halvind", R::General, false, {}, "N2O", L::NitrousOxide, "NNO", 4, F::Isotope, "N2O"},
        {"Gorvath", R::General, false, {}, "CH4", L::MethaneIsotopes, "12CH4", 2, F::Isotope, "CH4"},
        {"Nimbrel", R::General, false, {}, "", L::WaterIsotopes, "", 0, F::None, ""},
        {"Molvet", R::General, false, {}, "", L::None, "", 0, F::Line, ""},
        // Compared exactly: another case, a blank or no name is no model.
        {"gorvath", R::General, false, {}, "", L::None, "", 0, F::None, ""},
        {"Gorvath ", R::General, false, {}, "", L::None, "", 0, F::None, ""},
        {"", R::General, false, {}, "", L::None, "", 0, F::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InstrumentModel& m = InstrumentModels::of(c.name);
        EXPECT_EQ(m.ringDown, c.ringDown);
        EXPECT_EQ(m.groundByExtrapolation, c.ground);
        EXPECT_EQ(m.analogOutputGases, c.analogOutputs);
        EXPECT_EQ(m.dilutionGas, c.dilution);
        EXPECT_EQ(m.lockRule, c.lock);
        EXPECT_EQ(m.feedbackGas, c.feedback);
        EXPECT_EQ(m.isotopeTableColumns, c.isotopeColumns);
        EXPECT_EQ(m.calEntry, c.entry);
        EXPECT_EQ(m.calTrigger, c.calTrigger);
    }
    EXPECT_EQ(InstrumentModels::of("Pelquist").auxBlockSamples, 48);
    EXPECT_EQ(InstrumentModels::of("Mardovan").auxBlockSamples, 32);
    EXPECT_EQ(InstrumentModels::of("Tirzel").lockMinimumCO2, 1000.0);
    EXPECT_EQ(InstrumentModels::of("Mardovan").lockMinimumCO2, 100.0);
    EXPECT_TRUE(InstrumentModels::of("Nimbrel").accessoryStatusColumns);
    EXPECT_FALSE(InstrumentModels::of("Pradelle").hasCalibratePanel);
    EXPECT_FALSE(InstrumentModels::of("Wexmor").calStatusText.empty());
}

// What the prompts and completions index by must fit together in every row:
// an entry form of five rows, one label per isotope-table column, a flag for
// the isotope vector, completion groups that name their loggers, and batch
// lines in the five slots.
TEST(InstrumentModels, EveryRowHoldsTogether) {
    std::set<std::string> names;
    for (const InstrumentModel& m : InstrumentModels::all()) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(names.insert(m.name).second) << "a name twice";
        EXPECT_EQ(&InstrumentModels::of(m.name), &m);
        EXPECT_LE(m.calEntryLines.size(), 5u);
        EXPECT_EQ(m.calEntry == CalEntryFamily::Isotope, m.isotopeTableColumns > 0);
        if (m.calEntry == CalEntryFamily::Isotope) {
            EXPECT_EQ(static_cast<int>(m.isotopeLabels.size()), m.isotopeTableColumns);
            EXPECT_NE(m.isotopeGas, CalGas::None);
        }
        EXPECT_EQ(m.calEntry == CalEntryFamily::Line, !m.calEntryLines.empty());
        EXPECT_EQ(m.calEntry == CalEntryFamily::Basis, !m.basisTotalLabel.empty());
        EXPECT_EQ(m.calTrigger.empty(), m.calGroups.empty());
        for (const CalGroup& g : m.calGroups) EXPECT_FALSE(g.loggers.empty());
        for (const BatchLine& b : m.batchLines) {
            EXPECT_GE(b.slot, 1);
            EXPECT_LE(b.slot, 5);
        }
    }
    EXPECT_EQ(InstrumentModels::all().back().name, "");
    EXPECT_GE(names.size(), 21u);
}

}  // namespace
