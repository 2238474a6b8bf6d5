// The calibration-gas entry of each instrument model: the rows of the entry
// form (labels, starting values, boxes), and what the operator's values
// become (the flags, the isotope table's calibration gas, the maps handed to
// every fitter); a value that is read but is not a number is refused on the
// form until it is corrected.
#include "tests/app/promptrig.h"
#include "tests/screenshot.h"

#include <clocale>
#include <cstdio>
#include <memory>

#include "fit/isocaltable.h"

namespace {

using namespace promptrig;

// Compares the five calibration flags one by one, because the tests need a plain yes or no for
// EXPECT_TRUE; on a mismatch the caller prints flagText.
bool sameFlags(const CalFlags& a, const CalFlags& b) {
    return a.calCH4 == b.calCH4 && a.calH2O == b.calH2O && a.calCO2 == b.calCO2 && a.calN2O == b.calN2O &&
           a.calCO == b.calCO;
}

// Writes each flag as 0 or 1 after its gas name in a fixed order, e.g. only calCO2 set gives "CH4
// 0 H2O 0 CO2 1 N2O 0 CO 0", so a failed sameFlags shows which flag differs.
std::string flagText(const CalFlags& f) {
    return std::string("CH4 ") + (f.calCH4 ? "1" : "0") + " H2O " + (f.calH2O ? "1" : "0") + " CO2 " +
           (f.calCO2 ? "1" : "0") + " N2O " + (f.calN2O ? "1" : "0") + " CO " + (f.calCO ? "1" : "0");
}

// The view expected for a row the model does not use: both booleans false, label and text empty,
// last boolean false; every model's table of five rows ends with these.
const RowView kHidden{false, false, "", "", false};

// "%8.3f", as the operator sees a delta.
std::string threeDecimals(double v) {
    char text[32];
    // Width 8 pads the number on the left, e.g. -8.5432 becomes "  -8.543" and -47.1234 becomes "
    // -47.123", matching the text in the expected rows; snprintf truncates rather than writing
    // past the 32 bytes.
    std::snprintf(text, sizeof text, "%8.3f", v);
    return text;
}

class CalEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Index 0 and 1 of these lists are lasers 0 and 1; they point into the fixture's own
        // members. MissingModelsAndValuesStartAtZero shrinks both lists to one laser.
        form_.daqRecord.spectrumModels = {&model0_, &model1_};
        form_.daqRecord.fitFactories = {&fitter0_, &fitter1_};
    }

    // An isotope table of n value columns whose calibration gas is `gas`.
    void makeTable(int n, const std::vector<double>& gas) {
        std::string rows;
        // Three rows keyed 100, 200 and 300, with 1.0 in the first value column and 0.0 in the
        // others, e.g. n = 2 gives "100 1.0 0.0".
        for (int r = 1; r <= 3; ++r) {
            rows += std::to_string(100 * r);
            for (int c = 0; c < n; ++c) rows += c == 0 ? " 1.0" : " 0.0";
            rows += "\n";
        }
        scratch_.write("iso.ini", rows);
        // The table's constructor may print to either stream; both are captured and thrown away to
        // keep the test output quiet.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        table_ = std::make_unique<isoCalTable>(scratch_.path(), "iso.ini", n);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // The calibration gas is set after loading, so the entry form shows these values rather
        // than anything read from the file.
        table_->setCalGas(gas);
        // The form keeps a raw pointer, which is valid only while table_ holds this table; the
        // next makeTable replaces it.
        form_.daqRecord.isoCalTable = table_.get();
    }

    // Accepts a requested calibration of `model`; the operator edits the
    // entry form with `edit` and presses OK. Returns the rows as first shown.
    std::vector<RowView> enter(const std::string& model, std::function<void(TEnterCalData&)> edit = {}) {
        std::vector<RowView> rows;
        // A fresh sequencer for every call, so seq_.answers.back() in the tests is the answer from
        // this entry and not from an earlier case.
        seq_ = ScriptedSequencer();
        seq_.sequences[1] = {{3, "Calibrate?"}};
        seq_.sequences[2] = {{0, "cal gas"}};
        // With a pending request, checkVCPrompt asks the operator; the 50.0 passed below comes
        // back as the first field of every expected Answer.
        seq_.request = true;
        Operator op;
        // The single "ok" accepts the calibration question; the entry callback below then handles
        // the form.
        op.answers = {"ok"};
        // Rows are recorded before edit runs, so the returned views are the form as first shown.
        // rows is captured by reference and must be filled before it is returned.
        op.entries.push_back([&](TEnterCalData& form) {
            for (int r = 0; r < 5; ++r) rows.push_back(rowView(form, r));
            if (edit) edit(form);
        });
        testing::internal::CaptureStdout();
        form_.checkVCPrompt(seq_, 50.0, model);
        testing::internal::GetCapturedStdout();
        // Keeps the kinds of the dialogs the operator was shown during this entry.
        shown_ = op.kinds();
        return rows;
    }

    Scratch scratch_;
    TMainForm form_;
    CalValuesModel model0_, model1_;
    RecordingFitter fitter0_, fitter1_;
    // Owns the isotope table whose raw pointer the form holds.
    std::unique_ptr<isoCalTable> table_;
    ScriptedSequencer seq_;
    std::vector<std::string> shown_;
};

// What every fitter received: one call each of the expected kind and map.
void expectFitters(const std::vector<RecordingFitter*>& fitters, const std::string& what,
                   const std::map<moleculeName, double>& molecules, const std::map<std::string, double>& basis = {}) {
    for (RecordingFitter* f : fitters) {
        // ASSERT_EQ here ends only this helper, not the test, but it still stops calls[0] from
        // being read when no call was made.
        ASSERT_EQ(f->calls.size(), 1u);
        EXPECT_EQ(f->calls[0].what, what);
        EXPECT_EQ(f->calls[0].molecules, molecules);
        EXPECT_EQ(f->calls[0].basis, basis);
    }
}

// tick and type change the widgets as an operator would; row is 0 to 4.
void tick(TEnterCalData& form, int row, bool on) { form.rowCheckBox(row)->setChecked(on); }
void type(TEnterCalData& form, int row, const char* text) { form.rowEdit(row)->setText(text); }

TEST_F(CalEntryTest, BasisFamilyShowsTotalAndDeltaAndHandsBothOn) {
    model0_.basisNames = {"C12", "C13", "H2O"};
    // The total shown is C12 + C13 = 1.8 + 0.02 = 1.82.
    model0_.calConc = {{"C12", 1.8}, {"C13", 0.02}, {"H2O", 100.0}};
    // delta 13C of 0.02 against 1.8 with the carbon standard 0.0112372
    const double delta = (0.02 / 1.8 / 0.0112372 - 1.0) * 1000.0;
    // All flags start set, to show that the basis family leaves them unchanged.
    form_.calFlags = {true, true, true, true, true};
    for (const char* model : {"Brevol", "Quarnel", "Fennick", "Sorvane"}) {
        SCOPED_TRACE(model);
        fitter0_.calls.clear();
        fitter1_.calls.clear();
        // Brevol and Quarnel label their total "Total CH4 ppm"; Fennick and Sorvane label it
        // "Total CH4 in ppm".
        const bool brevol = std::string(model) == "Brevol" || std::string(model) == "Quarnel";
        const std::vector<RowView> rows = enter(model);
        const std::vector<RowView> want = {{true, false, brevol ? "Total CH4 ppm" : "Total CH4 in ppm", "1.82", false},
                                           {true, false, "Delta", threeDecimals(delta), false},
                                           kHidden, kHidden, kHidden};
        EXPECT_EQ(rows, want);
        // The fitters get the delta read back from its three-decimal text (about -11.22 here), not
        // the exact value computed above.
        const double shownDelta = std::stod(threeDecimals(delta));
        expectFitters({&fitter0_, &fitter1_}, "gas(basis)", {}, {{"totalPPM", 1.82}, {"delta", shownDelta}});
        EXPECT_TRUE(sameFlags(form_.calFlags, {true, true, true, true, true}));
        EXPECT_EQ(seq_.answers.back(), (Answer{50.0, 100.0, false, 2}));
    }
}

// The user's comma locale must not reach the form: its prefilled numbers
// are shown with a point and accepted as they stand.
TEST_F(CalEntryTest, PrefilledNumbersAreAcceptedUnderACommaLocale) {
    // Without this locale the test fails here, before anything is changed.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    model0_.basisNames = {"C12", "C13", "H2O"};
    model0_.calConc = {{"C12", 400.25}, {"C13", 4.5}, {"H2O", 100.0}};
    form_.calFlags = {true, true, true, true, true};
    const std::vector<RowView> rows = enter("Brevol");
    // Restored before the checks, so a failing check cannot leave the comma locale active for
    // later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ(rows.size(), 5u);
    // 400.25 + 4.5 = 404.75, written with a point even though the locale uses a comma.
    EXPECT_EQ(rows[0].text, "404.75");
    // The delta here is about 0.52; a comma in its text would mean the locale reached the form.
    EXPECT_EQ(rows[1].text.find(','), std::string::npos) << rows[1].text;
    const double delta = (4.5 / 400.25 / 0.0112372 - 1.0) * 1000.0;
    expectFitters({&fitter0_, &fitter1_}, "gas(basis)", {},
                  {{"totalPPM", 404.75}, {"delta", std::stod(threeDecimals(delta))}});
}

TEST_F(CalEntryTest, LineModelsShowTheirGasesAndHandOnTheTickedOnes) {
    struct Case {
        const char* name;
        const char* model;
        CalFlags before;
        std::vector<RowView> rows;
        std::function<void(TEnterCalData&)> edit;
        std::map<moleculeName, double> handed;
        CalFlags after;
    };
    // Laser 0 has every gas and laser 1 only CO2. That is why Vonker shows CO2 400, from laser 1,
    // while Ostrak shows 390, from laser 0.
    model0_.calConc = {{"CH4", 1.9}, {"H2O", 100.0}, {"CO2", 390.0}, {"N2O", 0.325}, {"CO", 0.1}, {"HF", 5.0}};
    model1_.calConc = {{"CO2", 400.0}};
    const Case cases[] = {
        {"Vonker, first calibration: nothing ticked",
         "Vonker",
         {},
         {{true, true, "CH4 ppm", "1.9", false},
          {true, true, "CO2 ppm", "400", false},
          {true, true, "H2O ppm", "100", false},
          kHidden,
          kHidden},
         {},
         {},
         {}},
        {"Vonker, only CO2: the unticked fields are not read",
         "Vonker",
         {},
         {{true, true, "CH4 ppm", "1.9", false},
          {true, true, "CO2 ppm", "400", false},
          {true, true, "H2O ppm", "100", false},
          kHidden,
          kHidden},
         [](TEnterCalData& f) {
             tick(f, 1, true);
             // Spaces around the number are accepted: " 410 " reaches the fitters as 410.
             type(f, 1, " 410 ");
             // Row 0 stays unticked, so its text is never parsed, and this non-number causes no
             // refusal.
             type(f, 0, "not read");
         },
         {{MOL_12CO2, 410.0}},
         {false, false, true, false, false}},
        {"Vonker, boxes start from the flags",
         "Vonker",
         {true, true, true, false, false},
         {{true, true, "CH4 ppm", "1.9", true},
          {true, true, "CO2 ppm", "400", true},
          {true, true, "H2O ppm", "100", true},
          kHidden,
          kHidden},
         [](TEnterCalData& f) { tick(f, 2, false); },
         {{MOL_12CH4, 1.9}, {MOL_12CO2, 400.0}},
         {true, false, true, false, false}},
        {"Ravoc shows ppb and hands on ppm",
         "Ravoc",
         {true, true, true, false, true},
         {{true, true, "N2O ppb", "325", false}, {true, true, "CO ppb", "100", true}, kHidden, kHidden, kHidden},
         [](TEnterCalData& f) {
             tick(f, 0, true);
             // 300 ppb typed becomes 0.3 ppm handed on, just as 0.325 ppm was shown as 325.
             type(f, 0, "300");
             // Unticking CO clears its flag. The flags of gases this model does not show keep
             // their earlier values.
             tick(f, 1, false);
         },
         {{MOL_N2O, 0.3}},
         {true, true, true, true, false}},
        {"Ostrak reads laser 0 only",
         "Ostrak",
         {},
         {{true, true, "CH4 ppm", "1.9", false}, {true, true, "CO2 ppm", "390", false}, kHidden, kHidden, kHidden},
         [](TEnterCalData& f) {
             tick(f, 0, true);
             // Both values come from laser 0, so CO2 is 390 and not laser 1's 400.
             tick(f, 1, true);
         },
         {{MOL_12CH4, 1.9}, {MOL_12CO2, 390.0}},
         {true, false, true, false, false}},
        {"Molvet always hands on HF and changes no flag",
         "Molvet",
         {true, false, false, true, false},
         {{true, false, "HF ppm", "5", false}, kHidden, kHidden, kHidden, kHidden},
         {},
         {{MOL_HF, 5.0}},
         {true, false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives across all cases, so the recorded calls are cleared before each case.
        fitter0_.calls.clear();
        fitter1_.calls.clear();
        form_.calFlags = c.before;
        EXPECT_EQ(enter(c.model, c.edit), c.rows);
        expectFitters({&fitter0_, &fitter1_}, "gas(molecules)", c.handed);
        EXPECT_TRUE(sameFlags(form_.calFlags, c.after)) << flagText(form_.calFlags);
        EXPECT_EQ(seq_.answers.back(), (Answer{50.0, 100.0, false, 2}));
    }
}

TEST_F(CalEntryTest, IsotopeModelsShowTheTablesCalibrationGasAndStoreItWhenTicked) {
    struct Case {
        const char* name;
        const char* model;
        std::vector<double> gas;
        std::vector<RowView> rows;
        std::function<void(TEnterCalData&)> edit;
        std::vector<double> stored;
        std::map<moleculeName, double> handed;
        CalFlags after;
    };
    // The H2O row of Mardovan and Halvind shows 5000 from this model. The totals and deltas come
    // from the table's calibration gas instead.
    model0_.calConc = {{"CO2", 400.0}, {"H2O", 5000.0}};
    const Case cases[] = {
        {"Gorvath: the deltas come back rounded to three decimals",
         "Gorvath",
         {1.8, -47.1234},
         {{true, true, "Total CH4 in ppm", "1.8", true},
          {true, false, "d13C (per mil)", " -47.123", false},
          kHidden,
          kHidden,
          kHidden},
         {},
         {1.8, -47.123},
         {},
         {true, false, false, false, true}},
        {"Pelquist: element 3 is the d17O row",
         "Pelquist",
         {400.0, -8.5432, 1.5, 0.25},
         {{true, true, "Total CO2 ppm", "400", true},
          {true, false, "d13C", "  -8.543", false},
          {true, false, "d18O", "   1.500", false},
          {true, false, "d17O", "   0.250", false},
          kHidden},
         [](TEnterCalData& f) { type(f, 3, "0.3"); },
         {400.0, -8.543, 1.5, 0.3},
         {},
         {true, false, true, false, true}},
        {"Mardovan: row 0 cleared leaves the table, H2O is shown without a box",
         "Mardovan",
         {380.0, -8.5, 1.5},
         {{true, true, "Total CO2 ppm", "380", true},
          {true, false, "d13C", "  -8.500", false},
          {true, false, "d18O", "   1.500", false},
          {true, false, "Total H2O ppm", "5000", false},
          kHidden},
         [](TEnterCalData& f) {
             // With row 0 unticked, the table keeps its gas, and the text in row 1 is never
             // parsed.
             tick(f, 0, false);
             type(f, 1, "not read");
         },
         {380.0, -8.5, 1.5},
         {},
         {true, false, false, false, true}},
        {"Halvind: row 0 decides for all four values, row 4 for H2O",
         "Halvind",
         {0.33, 1.0, 2.0, 3.0},
         {{true, true, "Total N2O ppm", "0.33", true},
          {true, true, "d15Na", "   1.000", true},
          {true, true, "d15Nb", "   2.000", true},
          {true, true, "d18O", "   3.000", true},
          {true, true, "H2O", "5000", false}},
         [](TEnterCalData& f) {
             // Unticking rows 1 to 3 changes nothing, because row 0 decides for all four values;
             // row 4 alone hands 2.5 on as H2O.
             for (int r : {1, 2, 3}) tick(f, r, false);
             tick(f, 4, true);
             type(f, 4, "2.5");
             vrel::test::saveScreenshot(f, "calentry_halvind");
         },
         {0.33, 1.0, 2.0, 3.0},
         {{MOL_H2O, 2.5}},
         {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fitter0_.calls.clear();
        fitter1_.calls.clear();
        // Flags the entry must preset or leave: every one set before.
        form_.calFlags = {true, true, true, false, true};
        // Each case gets a new table with as many value columns as its gas has values.
        makeTable(static_cast<int>(c.gas.size()), c.gas);
        EXPECT_EQ(enter(c.model, c.edit), c.rows);
        EXPECT_EQ(table_->getCalGas(), c.stored);
        expectFitters({&fitter0_, &fitter1_}, "gas(molecules)", c.handed);
        EXPECT_TRUE(sameFlags(form_.calFlags, c.after)) << flagText(form_.calFlags);
        EXPECT_EQ(seq_.answers.back(), (Answer{50.0, 100.0, false, 2}));
    }
}

// A value that will be read and is not a number: the form comes back with
// the refusal and the operator corrects it; nothing is handed on before.
TEST_F(CalEntryTest, TextThatIsNotANumberIsRefusedOnTheFormUntilCorrected) {
    model0_.calConc = {{"CH4", 1.9}};
    makeTable(2, {1.8, -47.0});
    struct Case {
        const char* model;
        int row;
        std::map<moleculeName, double> handed;
        std::vector<double> stored;
    };
    // Vonker's row 0 is CH4 and goes to the fitters. Gorvath's row 1 is d13C and goes into the
    // table's second element, while 1.8 stays in the first.
    const Case cases[] = {{"Vonker", 0, {{MOL_12CH4, 2.5}}, {1.8, -47.0}}, {"Gorvath", 1, {}, {1.8, 2.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        fitter0_.calls.clear();
        fitter1_.calls.clear();
        // All flags are cleared, so only the tick below decides what is read.
        form_.calFlags = {};
        // The same script as enter(), written out here because this case needs a second entry
        // callback.
        seq_ = ScriptedSequencer();
        seq_.sequences[1] = {{3, "Calibrate?"}};
        seq_.sequences[2] = {{0, "cal gas"}};
        seq_.request = true;
        Operator op;
        op.answers = {"ok"};
        std::string refusal;
        bool marked = false;
        op.entries.push_back([&](TEnterCalData& f) {
            tick(f, 0, true);
            // A decimal comma, which the form reads as not a number; for Gorvath the tick on row 0
            // is what makes row 1 read.
            type(f, c.row, "2,5");
        });
        op.entries.push_back([&](TEnterCalData& f) {
            // The refusal text is in the form's title, and the wrong box is marked by a non-empty
            // style sheet.
            refusal = f.Title->Caption();
            marked = !f.rowEdit(c.row)->styleSheet().isEmpty();
            // No fitter may have been called while the value is still refused.
            EXPECT_TRUE(fitter0_.calls.empty());
            vrel::test::saveScreenshot(f, std::string("calentry_refused_") + c.model);
            type(f, c.row, "2.5");
        });
        testing::internal::CaptureStdout();
        form_.checkVCPrompt(seq_, 50.0, c.model);
        testing::internal::GetCapturedStdout();
        // One question and two entry forms: the form came back once, and the corrected 2.5 closed
        // it.
        EXPECT_EQ(op.kinds(), (std::vector<std::string>{"question", "entry", "entry"}));
        EXPECT_NE(refusal.find("\"2,5\" is not a number"), std::string::npos) << refusal;
        EXPECT_TRUE(marked);
        expectFitters({&fitter0_, &fitter1_}, "gas(molecules)", c.handed);
        EXPECT_EQ(table_->getCalGas(), c.stored);
        EXPECT_EQ(seq_.answers.back(), (Answer{50.0, 100.0, false, 2}));
    }
}

// Configurations the entry cannot fully serve still give a usable form:
// missing values start at 0, with a message.
TEST_F(CalEntryTest, MissingModelsAndValuesStartAtZero) {
    // With one laser, Vonker's CO2 row has no laser-1 model and shows 0; model0_ has no basis
    // names, so Brevol's total and delta start at 0.
    form_.daqRecord.spectrumModels = {&model0_};  // one laser
    form_.daqRecord.fitFactories = {&fitter0_};
    // stderr is captured across both entries, so both messages are checked together.
    testing::internal::CaptureStderr();
    const std::vector<RowView> vonker = enter("Vonker", [](TEnterCalData& f) { tick(f, 1, true); });
    const std::vector<RowView> brevol = enter("Brevol");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vonker[1], (RowView{true, true, "CO2 ppm", "0", false}));
    EXPECT_EQ(brevol[0], (RowView{true, false, "Total CH4 ppm", "0", false}));
    EXPECT_EQ(brevol[1], (RowView{true, false, "Delta", "   0.000", false}));
    EXPECT_NE(err.find("laser 1 has no spectrum model"), std::string::npos) << err;
    EXPECT_NE(err.find("basis sets"), std::string::npos) << err;
    // Vonker's CO2 of 0 goes on; the fitter refuses what is not positive.
    ASSERT_EQ(fitter0_.calls.size(), 2u);
    // The fitter calls are not cleared between the two entries, so calls[0] is Vonker's and
    // calls[1] is Brevol's.
    EXPECT_EQ(fitter0_.calls[0].molecules, (std::map<moleculeName, double>{{MOL_12CO2, 0.0}}));
}

}  // namespace
