// The setup screen's manifold panel: the rows filled from the manifold, the
// save with its dropped rows, defaults and clamping, the enable switch, and
// the settings file read back by a new manifold.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "tests/screens/setup_fixture.h"
#include "tests/screenshot.h"

namespace {

using namespace setuptest;

// One panel row as a test types it: valve number, seconds and name. setRows fills every row past
// the given ones with {0, 0, "-"}.
struct Row {
    int valve;
    int seconds;
    std::string name;
};

// The three parallel lists of one side of a manifold, bundled so that a single EXPECT_EQ compares
// valves, dwell and names together against a case's expectation.
struct Lists {
    std::vector<std::int32_t> valves, dwell;
    std::vector<std::string> names;
    bool operator==(const Lists&) const = default;
};

// Lets gtest print a failing Lists as (valve,seconds,name) triples. A dwell or name list shorter
// than the valve list prints -99 or "?" instead of reading past its end.
std::ostream& operator<<(std::ostream& os, const Lists& l) {
    for (std::size_t i = 0; i < l.valves.size(); ++i)
        os << "(" << l.valves[i] << "," << (i < l.dwell.size() ? l.dwell[i] : -99) << ","
           << (i < l.names.size() ? l.names[i] : "?") << ")";
    return os;
}

class SetupManifoldTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        buildEngine();
    }
    // Writes all kManifoldRows rows, not only those given, so rows past the vector go back to
    // valve 0, 0 seconds and name "-". These are the values the panel shows for unused rows. With
    // unknown true it fills the GM_U* controls, otherwise the GM_R* ones.
    void setRows(TSetupDashboardForm& form, bool unknown, const std::vector<Row>& rows) {
        for (int i = 0; i < TSetupDashboardForm::kManifoldRows; ++i) {
            const Row r = i < static_cast<int>(rows.size()) ? rows[i] : Row{0, 0, "-"};
            (unknown ? form.GM_UVSE : form.GM_RVSE)[i]->setValue(r.valve);
            (unknown ? form.GM_UMSE : form.GM_RMSE)[i]->setValue(r.seconds);
            (unknown ? form.GM_UDE : form.GM_RDE)[i]->setText(QString::fromStdString(r.name));
        }
    }
    Lists unk(const GasManifold& m) const { return {m.unkValves, m.unkDwell, m.unkNames}; }
    Lists ref(const GasManifold& m) const { return {m.refValves, m.refDwell, m.refNames}; }
    // Builds a fresh GasManifold from manifold.ini in dir_, so a test sees what the save wrote to
    // the file rather than what is in memory. Its console output is captured and dropped.
    std::unique_ptr<GasManifold> reread() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto m = std::make_unique<GasManifold>(dir_, "manifold.ini", &daq_, nullptr);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return m;
    }
    // Presses OK and keeps what was written to stderr, so a test can check that no "Settings not
    // saved" message appeared.
    void ok(TSetupDashboardForm& form) {
        testing::internal::CaptureStderr();
        pressAndFire(form.OKButtonGasManifold);
        stderr_ = testing::internal::GetCapturedStderr();
    }
    std::string stderr_;
};

TEST_F(SetupManifoldTest, RowsShowTheManifoldAndTheResetValuesBeyondIt) {
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[7]);
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"GasManifold"});
    ASSERT_EQ(form.unkValveSpinEdits.size(), 16u);
    ASSERT_EQ(form.refDescEdits.size(), 16u);
    // Rows inside the manifold's unknown list mirror it entry by entry.
    for (std::size_t i = 0; i < kez_->unkValves.size(); ++i) {
        EXPECT_EQ(form.unkValveSpinEdits[i]->value(), kez_->unkValves[i]);
        EXPECT_EQ(form.unkSecondsSpinEdits[i]->value(), kez_->unkDwell[i]);
        EXPECT_EQ(form.unkDescEdits[i]->text().toStdString(), kez_->unkNames[i]);
    }
    EXPECT_EQ(form.refValveSpinEdits[0]->value(), kez_->refValves[0]);
    // The first row past the list shows the reset values 0, 0 and "-", as does the last reference
    // row.
    const std::size_t firstFree = kez_->unkValves.size();
    EXPECT_EQ(form.unkValveSpinEdits[firstFree]->value(), 0);
    EXPECT_EQ(form.unkSecondsSpinEdits[firstFree]->value(), 0);
    EXPECT_EQ(form.unkDescEdits[firstFree]->text().toStdString(), "-");
    EXPECT_EQ(form.refDescEdits[15]->text().toStdString(), "-");
    EXPECT_EQ(form.NumUnkLoopsSE->value(), kez_->numUnkLoops);
    EXPECT_EQ(form.StartWithRefCB->isChecked(), kez_->startWithRef);
    EXPECT_EQ(form.KezEnabledCB->isChecked(), kez_->enabled);
    EXPECT_TRUE(form.GM_UVSE[0]->isEnabled());
    vrel::test::saveScreenshot(form, "setup_manifold_rows");
}

TEST_F(SetupManifoldTest, SaveKeepsTheRowsInUseInOrderWithTheirDefaults) {
    struct Case {
        const char* what;
        std::vector<Row> unkRows, refRows;
        Lists unk, ref;
        // After the save the panel is refilled from the kept rows, so row 0 shows the first row
        // that survived.
        std::pair<int, int> row0Shown;  // unknown row 0 after the save
    };
    // Rows with valve 0 or 0 seconds are dropped; other rows keep their order. An empty name
    // becomes "unk" or "ref", and -1 seconds is kept. If no unknown row survives, valve 1 is saved
    // with row 0's seconds and name, or 1 s and "unk" when those are 0 or empty. A reference side
    // left empty saves three empty lists.
    const std::vector<Case> cases = {
        {"gaps are closed",
         {{3, 10, "a"}, {0, 10, "no valve"}, {4, 0, "no seconds"}, {5, -1, ""}, {6, 20, "-"}},
         {{0, 0, "-"}, {12, 30, "tank"}},
         {{3, 5, 6}, {10, -1, 20}, {"a", "unk", "-"}},
         {{12}, {30}, {"tank"}},
         {3, 10}},
        {"no unknown row: valve 1 with the seconds of row 0",
         {{0, 7, "first"}, {2, 0, "x"}},
         {{9, 5, ""}},
         {{1}, {7}, {"first"}},
         {{9}, {5}, {"ref"}},
         {1, 7}},
        {"no unknown row and no seconds: valve 1 for 1 s",
         {{0, 0, ""}},
         {{9, 5, "r"}},
         {{1}, {1}, {"unk"}},
         {{9}, {5}, {"r"}},
         {1, 1}},
        {"every reference row empty",
         {{1, 60, "u"}},
         {{0, 3, "x"}, {4, 0, "y"}},
         {{1}, {60}, {"u"}},
         {{}, {}, {}},
         {1, 60}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh engine and form, so the previous case's save cannot leak
        // in.
        buildEngine();
        auto& form = buildForm();
        fire();
        pressAndFire(form.Button[7]);
        setRows(form, true, c.unkRows);
        setRows(form, false, c.refRows);
        // Loops and start-with-reference are set so the check covers their being saved along with
        // the rows.
        form.NumUnkLoopsSE->setValue(4);
        form.StartWithRefCB->setChecked(true);
        ok(form);
        EXPECT_TRUE(visiblePanels().empty()) << c.what;
        EXPECT_TRUE(barShown());
        EXPECT_EQ(unk(*kez_), c.unk) << c.what;
        EXPECT_EQ(ref(*kez_), c.ref) << c.what;
        EXPECT_EQ(kez_->numUnkLoops, 4);
        EXPECT_TRUE(kez_->startWithRef);
        EXPECT_EQ(form.GM_UVSE[0]->value(), c.row0Shown.first) << c.what;
        EXPECT_EQ(form.GM_UMSE[0]->value(), c.row0Shown.second) << c.what;
        EXPECT_EQ(stderr_.find("Settings not saved"), std::string::npos) << c.what << ": " << stderr_;
        // The file holds what was saved; the next screen shows it from row 0 on.
        auto again = reread();
        EXPECT_EQ(unk(*again), c.unk) << c.what;
        EXPECT_EQ(ref(*again), c.ref) << c.what;
        EXPECT_TRUE(again->startWithRef);
    }
}

// 150000 seconds and valve 20 lie outside the spin boxes, which show 99999 and 16. OK with no
// edits writes those bounds back to the manifold.
TEST_F(SetupManifoldTest, ValuesOutsideTheBoxesAreShownAndSavedAsTheBound) {
    kez_->unkDwell[0] = 150000;
    kez_->unkValves[1] = 20;
    auto& form = buildForm();
    fire();
    EXPECT_EQ(form.GM_UMSE[0]->value(), 99999);
    EXPECT_EQ(form.GM_UVSE[1]->value(), 16);
    pressAndFire(form.Button[7]);
    ok(form);
    EXPECT_EQ(kez_->unkDwell[0], 99999);
    EXPECT_EQ(kez_->unkValves[1], 16);
}

TEST_F(SetupManifoldTest, ClearingTheEnableBoxDisablesTheRowsAndOkTurnsTheSteppingOff) {
    ASSERT_TRUE(kez_->enabled);
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[7]);
    // Clearing the box greys the rows, the loop count and start-with-reference, but not the box
    // itself, so it can be ticked again.
    QTest::mouseClick(form.KezEnabledCB, Qt::LeftButton);
    ASSERT_FALSE(form.KezEnabledCB->isChecked());
    for (int i : {0, 15}) {
        EXPECT_FALSE(form.GM_UVSE[i]->isEnabled());
        EXPECT_FALSE(form.GM_RMSE[i]->isEnabled());
        EXPECT_FALSE(form.GM_UDE[i]->isEnabled());
    }
    EXPECT_FALSE(form.NumUnkLoopsSE->isEnabled());
    EXPECT_FALSE(form.StartWithRefCB->isEnabled());
    EXPECT_TRUE(form.KezEnabledCB->isEnabled());
    // OK with the box cleared stores only enabled = false, and the file agrees. The unknown rows
    // stay exactly as they were.
    const Lists before = unk(*kez_);
    ok(form);
    EXPECT_FALSE(kez_->enabled);
    EXPECT_EQ(unk(*kez_), before);
    EXPECT_FALSE(reread()->enabled);

    QTest::mouseClick(form.KezEnabledCB, Qt::LeftButton);
    EXPECT_TRUE(form.GM_UVSE[0]->isEnabled());
}

TEST_F(SetupManifoldTest, CancelSavesNothingAndTheEditsStayInTheControls) {
    // The file text is kept whole, so the check after Cancel is byte for byte.
    const std::string file = readText(path("manifold.ini"));
    const Lists before = unk(*kez_);
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[7]);
    form.GM_UVSE[0]->setValue(7);
    pressAndFire(form.CancelButtonGasManifold);
    EXPECT_TRUE(barShown());
    EXPECT_EQ(unk(*kez_), before);
    EXPECT_EQ(readText(path("manifold.ini")), file);
    // Reopening does not refill the controls, so the unsaved 7 is still shown.
    pressAndFire(form.Button[7]);
    EXPECT_EQ(form.GM_UVSE[0]->value(), 7);
}

TEST_F(SetupManifoldTest, PortsBeyondTheSixteenRowsAreKept) {
    // Pads the unknown list to 18 entries, two more than the panel's 16 rows. Valves cycle through
    // 1..16 via 1 + i % 16, so i = 16 gives valve 1, 116 seconds and "port16".
    for (int i = 0; i < 18; ++i) {
        if (i >= static_cast<int>(kez_->unkValves.size())) {
            kez_->unkValves.push_back(1 + i % 16);
            kez_->unkDwell.push_back(100 + i);
            kez_->unkNames.push_back("port" + std::to_string(i));
        }
    }
    auto& form = buildForm();
    fire();
    // More entries than rows produces a message on the panel.
    EXPECT_FALSE(form.GasManifoldMessage->Caption().empty());
    pressAndFire(form.Button[7]);
    ok(form);
    // OK keeps entries 16 and 17, which no row shows, unchanged.
    ASSERT_EQ(kez_->unkValves.size(), 18u);
    EXPECT_EQ(kez_->unkDwell[16], 116);
    EXPECT_EQ(kez_->unkNames[17], "port17");
}

}  // namespace
