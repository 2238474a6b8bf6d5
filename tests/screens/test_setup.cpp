// The setup screen: the button timer's dispatch, Return, flux mode, service
// password, file settings, dilution, laser offset, calibration and the panels
// of devices that are not fitted; each panel rendered to a PNG.
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <map>

#include "core/servicepassword.h"
#include "fit/isocaltable.h"
#include "tests/screens/setup_fixture.h"
#include "tests/cycle/fakemodel.h"
#include "tests/screenshot.h"

namespace {

using namespace setuptest;

// Adds nothing to SetupFixture; it exists so these tests carry their own suite name.
class SetupTest : public SetupFixture {};

// ---- dispatch ------------------------------------------------------------------------------

TEST_F(SetupTest, FirstTickAndCodesWithoutActionCloseEveryPanelAndShowTheBar) {
    // The first timer expiry runs code 0, which hides every panel, shows the button bar and stops
    // the timer until the next press.
    buildEngine();
    auto& form = buildForm();
    EXPECT_TRUE(form.ButtonTimer->Enabled());
    form.FileSettingsPanel->show();
    form.SetupDash->hide();
    fire();  // the first tick runs code 0
    EXPECT_TRUE(visiblePanels().empty());
    EXPECT_TRUE(barShown());
    EXPECT_FALSE(form.ButtonTimer->Enabled());

    // Codes with no action of their own behave like code 0. Each round reopens a panel and re-arms
    // the timer itself, since the previous expiry stopped it, and checks the code is reset to 0.
    for (int code : {11, 13, 18, 25, 30, 35, 42, 50, 52, 99}) {
        form.HidePanels(1);
        form.TimeDatePanel->show();
        form.CurrentSetupButton = code;
        form.ButtonTimer->SetEnabled(true);
        fire();
        EXPECT_TRUE(visiblePanels().empty()) << "code " << code;
        EXPECT_TRUE(barShown()) << "code " << code;
        EXPECT_EQ(form.CurrentSetupButton, 0) << "code " << code;
    }
}

// A press only records a pending code; the timer's single expiry runs the last one. Example:
// Return (12) then 2 opens FileSettings with result 0, but 2 then Return ends the screen with 1.
TEST_F(SetupTest, PressesWithinOneTimerPeriodRunOnlyTheLastActionOnce) {
    buildEngine();
    struct Case {
        std::vector<int> presses;  // bar button numbers; 12 is Return
        std::vector<std::string> panels;
        int modalResult;
    };
    const std::vector<Case> cases = {
        {{2}, {"FileSettings"}, 0},
        {{2, 2}, {"FileSettings"}, 0},
        {{2, 3}, {"ZantorCal"}, 0},
        {{3, 2}, {"FileSettings"}, 0},
        {{12, 2}, {"FileSettings"}, 0},
        {{2, 12}, {}, 1},
        {{6, 9, 8}, {"MassFlowController"}, 0},
        {{1, 2}, {"FileSettings"}, 0},  // the flux step never applied is undone
        {{1, 1, 3}, {"ZantorCal"}, 0},
    };
    for (const Case& c : cases) {
        // A fresh form per case, so no pending code or open panel carries over from the previous
        // case.
        auto& form = buildForm();
        fire();  // first tick
        for (int b : c.presses) press(b == 12 ? form.OKButton : form.Button[b]);
        fire();
        EXPECT_EQ(visiblePanels(), c.panels) << "case starting " << c.presses.front();
        EXPECT_EQ(form.ModalResult(), c.modalResult);
        // The fixture starts in the fast flow. Pressing flux (1) and then another button replaces
        // the pending step, so the flux state and the rate table must still say fast afterwards.
        EXPECT_EQ(form.buttonState[1], 1) << "the flux mode in effect (fast)";
        EXPECT_EQ(rates_->getFlowRate(), RateManager::FAST);
        EXPECT_EQ(form.CurrentSetupButton, 0);
        // Once: the timer has stopped, a further expiry runs nothing.
        form.HidePanels(0);
        fire();
        EXPECT_TRUE(visiblePanels().empty());
    }
}

// Picture rules while a code is pending: press shows "Dn", leaving keeps "Dn" only for the pending
// button, entering always shows "Ov", and the expiry returns the pending button to "Up".
TEST_F(SetupTest, PendingButtonKeepsItsPressedPictureAndAnEarlierPressKeepsItsOwn) {
    buildEngine();
    auto& form = buildForm();
    fire();
    press(form.Button[2]);
    EXPECT_EQ(pictureName(form.Button[2]), "ButtonSetupDn.bmp");
    form.genericButtonLeave(form.Button[2]);
    EXPECT_EQ(pictureName(form.Button[2]), "ButtonSetupDn.bmp");
    form.genericButtonEnter(form.Button[2]);  // enter shows Ov whatever is pending
    EXPECT_EQ(pictureName(form.Button[2]), "ButtonSetupOv.bmp");
    press(form.Button[2]);  // pending: no change
    EXPECT_EQ(pictureName(form.Button[2]), "ButtonSetupOv.bmp");
    // Button 3 becomes pending, so button 2 is no longer pending and leaving it now shows "Up".
    press(form.Button[3]);
    EXPECT_EQ(pictureName(form.Button[3]), "ButtonCalibrateDn.bmp");
    form.genericButtonLeave(form.Button[2]);  // no longer pending
    EXPECT_EQ(pictureName(form.Button[2]), "ButtonSetupUp.bmp");
    fire();
    EXPECT_EQ(pictureName(form.Button[3]), "ButtonCalibrateUp.bmp");
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"ZantorCal"});

    // Panel buttons: pressed, over and back at rest, whatever is pending.
    press(form.ZantorCalCancelButton);
    EXPECT_EQ(pictureName(form.ZantorCalCancelButton), "ButtonExitDn.bmp");
    form.genericButtonLeave(form.ZantorCalCancelButton);
    EXPECT_EQ(pictureName(form.ZantorCalCancelButton), "ButtonExitUp.bmp");
    fire();
    EXPECT_TRUE(visiblePanels().empty());
}

// mfc_'s voltage is moved away from its initial value so the restart of dilution on Return can be
// seen; no valve sequence runs before.
TEST_F(SetupTest, ReturnShowsTheDashboardEndsWithOneAndRestartsTheValveSequenceAndDilution) {
    buildEngine();
    auto& form = buildForm();
    fire();
    dashboard_->Hide();
    mfc_->voltage = 1.0;
    ASSERT_EQ(valves_->currentSequence(), nullptr);

    int shownResult = -1;
    // OK is pressed inside ShowModal, where the form's result is 1, while ShowModal itself returns
    // kReturnResult; Return must also restart the slow flush sequence and reset the dilution
    // voltage.
    clx::TForm::SetModalHandler([&](clx::TForm& f) {
        pressAndFire(form.OKButton);
        shownResult = f.ModalResult();
    });
    EXPECT_EQ(form.ShowModal(), TSetupDashboardForm::kReturnResult);
    EXPECT_EQ(shownResult, 1);
    EXPECT_TRUE(dashboard_->isVisible());
    EXPECT_NE(valves_->currentSequence(), nullptr);
    EXPECT_EQ(valves_->currentSequence(), valves_->getSeq(valveSeq::SLOW, valveSeq::FLSH));
    EXPECT_DOUBLE_EQ(mfc_->voltage, mfc_->initialVoltage);
    EXPECT_EQ(pictureName(form.OKButton), "ButtonOKUp.bmp");
}

// The service route ends the screen with kServiceResult and shows the dashboard, but unlike Return
// starts no valve sequence and leaves the voltage at 1.0.
TEST_F(SetupTest, AcceptedServicePasswordShowsTheDashboardButRestartsNothing) {
    buildEngine();
    auto& form = buildForm();
    fire();
    dashboard_->Hide();
    mfc_->voltage = 1.0;
    pressAndFire(form.Button[5]);
    form.PasswordEdit->setText("KAVBordulm");
    pressAndFire(form.OKButtonService);
    EXPECT_EQ(form.ModalResult(), TSetupDashboardForm::kServiceResult);
    EXPECT_TRUE(dashboard_->isVisible());
    EXPECT_EQ(valves_->currentSequence(), nullptr);
    EXPECT_DOUBLE_EQ(mfc_->voltage, 1.0);
}

TEST_F(SetupTest, FreedScreenStopsItsTimersAndSaysSo) {
    buildEngine();
    auto& form = buildForm();
    pressAndFire(form.Button[6]);  // the clock timer runs from the first opening of the time panel
    ASSERT_TRUE(form.CurrentTimeTimer->Enabled());
    // QPointer turns null when its object is destroyed, so these show that freeing the form
    // deletes both timers rather than leaving them running.
    QPointer<clx::TTimer> clockTimer = form.CurrentTimeTimer;
    QPointer<clx::TTimer> buttonTimer = form.ButtonTimer;
    testing::internal::CaptureStderr();
    form_.reset();
    // The exact text, newline included; nothing else may reach standard error during destruction.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Destroying TSetupDashboardForm.\n");
    EXPECT_TRUE(clockTimer.isNull());
    EXPECT_TRUE(buttonTimer.isNull());
}

// ---- flux mode -----------------------------------------------------------------------------

TEST_F(SetupTest, FluxModeStepsOverTheFlowsThatHaveRates) {
    // States are indices into stems, flows and cycles: 0 slow, 1 fast, 2 BATCH0, 3 BATCH1.
    // Example: without FAST, four presses from slow go 2, 3, 0, 2; with slow and BATCH0 only, the
    // state never leaves 0 and the pressed picture stays "Up".
    struct Case {
        std::vector<std::string> flows;
        std::vector<int> states;  // flux state after each of four presses, from slow (0)
        bool pictureChanges;
    };
    const std::vector<Case> cases = {
        {{"SLOW", "FAST", "BATCH0", "BATCH1"}, {1, 2, 3, 0}, true},
        {{"SLOW", "FAST", "BATCH0"}, {1, 2, 0, 1}, true},
        {{"SLOW", "BATCH0", "BATCH1"}, {2, 3, 0, 2}, true},
        {{"SLOW", "FAST"}, {1, 0, 1, 0}, true},
        {{"SLOW"}, {0, 0, 0, 0}, false},
        {{"SLOW", "BATCH0"}, {0, 0, 0, 0}, false},
    };
    const char* stems[4] = {"ButtonLoFlux", "ButtonHiFlux", "ButtonRunWin", "10X"};
    const RateManager::flowRate flows[4] = {RateManager::SLOW, RateManager::FAST, RateManager::BATCH0,
                                            RateManager::BATCH1};
    const valveSeq::flowRate cycles[4] = {valveSeq::SLOW, valveSeq::FAST, valveSeq::BATCH0, valveSeq::BATCH1};
    for (const Case& c : cases) {
        writeText(path("rates.ini"), ratesText(c.flows, "SLOW"));
        buildEngine();
        auto& form = buildForm();
        fire();
        ASSERT_EQ(form.buttonState[1], 0);
        EXPECT_EQ(pictureName(form.Button[1]), "ButtonLoFluxUp.bmp");
        int state = 0;
        for (int next : c.states) {
            press(form.Button[1]);
            // The pressed picture uses the stem of the state being left, "Dn" when a step is
            // possible and "Up" when not.
            EXPECT_EQ(pictureName(form.Button[1]),
                      std::string(stems[state]) + (c.pictureChanges ? "Dn.bmp" : "Up.bmp"))
                << c.flows.size() << " flows, leaving " << state;
            press(form.Button[1]);  // pending: the second press changes nothing
            state = next;
            EXPECT_EQ(form.buttonState[1], state);
            // The flow change prints to standard error; it is captured only to keep the log quiet.
            testing::internal::CaptureStderr();
            fire();
            testing::internal::GetCapturedStderr();
            // After the expiry the picture, the rate table and the sequencer's flow must all agree
            // with the new state.
            EXPECT_EQ(pictureName(form.Button[1]), std::string(stems[state]) + "Up.bmp");
            EXPECT_EQ(rates_->getFlowRate(), flows[state]);
            EXPECT_EQ(valves_->currFlowRate, cycles[state]);
        }
    }
}

TEST_F(SetupTest, FluxActionSetsTheSequencerCycleBeforeTheRateTable) {
    // Both calls leave a trace on standard error: the sequencer reports the
    // empty sequences of the new flow, the rate table the rewrite that cannot
    // replace its file (a folder now stands in its place).
    writeText(path("rates.ini"), ratesText({"SLOW", "FAST"}, "SLOW"));
    // Only SLOW sequences exist, so switching to FAST makes the sequencer complain about empty
    // sequences.
    writeText(path("valveseq.ini"), "SLOW FLSH 1 TIMEGT 5\nSLOW MSR 0 TIMEGT 60\nSLOW CAL 2 TIMEGT 5\n");
    buildEngine();
    auto& form = buildForm();
    fire();
    // A folder replaces rates.ini so the rate table's rewrite fails and prints the file name; the
    // two messages' positions in standard error then give the order of the calls.
    fs::remove(path("rates.ini"));
    fs::create_directory(path("rates.ini"));
    press(form.Button[1]);
    testing::internal::CaptureStderr();
    fire();
    const std::string err = testing::internal::GetCapturedStderr();
    const auto sequencer = err.find("Valve sequence FAST");
    const auto rateTable = err.find("rates.ini");
    ASSERT_NE(sequencer, std::string::npos) << err;
    ASSERT_NE(rateTable, std::string::npos) << err;
    EXPECT_LT(sequencer, rateTable) << err;
    // The failed rewrite does not stop either side from taking the fast flow in memory.
    EXPECT_EQ(valves_->currFlowRate, valveSeq::FAST);
    EXPECT_EQ(rates_->getFlowRate(), RateManager::FAST);
}

TEST_F(SetupTest, FluxStateFollowsTheRateTableAtEveryConstruction) {
    // The flux state is read from the rate table each time the form is built: FAST gives 1, SLOW
    // 0, BATCH0 2, BATCH1 3.
    for (const auto& [flow, state] : std::vector<std::pair<std::string, int>>{
             {"FAST", 1}, {"SLOW", 0}, {"BATCH0", 2}, {"BATCH1", 3}}) {
        writeText(path("rates.ini"), ratesText({"SLOW", "FAST", "BATCH0", "BATCH1"}, flow));
        buildEngine();
        auto& form = buildForm();
        EXPECT_EQ(form.buttonState[1], state) << flow;
    }
}

// ---- service password ------------------------------------------------------------------------

TEST_F(SetupTest, ServicePasswordAcceptsOnlyTheStoredPasswordAsTheFirstWord) {
    buildEngine();
    // Leading spaces or a tab and trailing words after a space are accepted; a different case, a
    // prefix, an extra letter or another first word is refused, as are empty and blank entries.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"KAVBordulm", true},        {"   KAVBordulm", true},   {"KAVBordulm and more words", true},
        {"\tKAVBordulm", true},      {"kavbordulm", false},     {"KAVBORDULM", false},
        {"", false},                 {"    ", false},           {"KAVBordul", false},
        {"KAVBordulmX", false},      {"x KAVBordulm", false},
    };
    for (const auto& [entry, accepted] : cases) {
        auto& form = buildForm();
        fire();
        pressAndFire(form.Button[5]);
        ASSERT_EQ(visiblePanels(), std::vector<std::string>{"Service"});
        // Each opening of the panel starts with an empty, masked field.
        EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
        form.PasswordEdit->setText(QString::fromStdString(entry));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        pressAndFire(form.OKButtonService);
        // Both streams are searched for the password text; neither the entry nor the stored word
        // may be printed.
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("KAVBordulm"), std::string::npos) << "the entry is never printed";
        if (accepted) {
            EXPECT_EQ(form.ModalResult(), 2) << "'" << entry << "'";
        } else {
            EXPECT_EQ(form.ModalResult(), 0) << "'" << entry << "'";
            // A refusal puts a readable message in the field itself: unmasked, cursor at 0, still
            // editable, and the service panel stays open.
            EXPECT_EQ(form.PasswordEdit->text().toStdString(), "Incorrect Password");
            EXPECT_EQ(form.PasswordEdit->cursorPosition(), 0);
            EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Normal);
            EXPECT_TRUE(form.PasswordEdit->isEnabled());
            EXPECT_FALSE(form.PasswordEdit->isReadOnly());
            EXPECT_EQ(visiblePanels(), std::vector<std::string>{"Service"});
            // What the operator types next is masked again.
            QTest::keyClick(form.PasswordEdit, Qt::Key_K);
            EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
        }
    }
}

TEST_F(SetupTest, ServicePasswordIsTheHashFileOfTheConfigurationFolder) {
    buildEngine();
    // A hash file in the configuration folder replaces the built-in password: the default word is
    // then refused with 0 and only the hashed word gets 2.
    writeText(path("service.passwd"), vrel::ServicePassword::hash("other-word") + "\n");
    auto& form = buildForm();
    fire();
    for (const auto& [entry, result] : std::vector<std::pair<std::string, int>>{{"KAVBordulm", 0}, {"other-word", 2}}) {
        pressAndFire(form.Button[5]);
        form.PasswordEdit->setText(QString::fromStdString(entry));
        testing::internal::CaptureStderr();
        pressAndFire(form.OKButtonService);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(form.ModalResult(), result) << entry;
    }
    // The hash file was readable by others: it is kept to its owner now.
    EXPECT_EQ(fs::status(path("service.passwd")).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

// ---- file settings ---------------------------------------------------------------------------

TEST_F(SetupTest, FileSettingsOkWritesOnlyIntoTheManagerAndCancelChangesNothing) {
    buildEngine();
    const std::string before = readText(path("datafiles.ini"));
    // Values that differ from the defaults, so the panel showing 2 and 90 proves it reads them
    // from the manager.
    files_->TIME_STAMP_FORMAT = 2;
    files_->NEW_FILE_INTERVAL = 90;
    auto& form = buildForm();
    fire();

    pressAndFire(form.Button[2]);
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"FileSettings"});
    EXPECT_FALSE(barShown());
    EXPECT_EQ(form.FileSettingsTimeStamp->currentIndex(), 2);
    EXPECT_EQ(form.NewFileIntervalSpinEdit->value(), 90);
    EXPECT_EQ(form.FileSettingsTimeStamp->count(), 6);
    form.FileSettingsTimeStamp->setCurrentIndex(5);
    form.NewFileIntervalSpinEdit->setValue(1440);
    // Cancel must leave the manager untouched even after both controls were changed.
    pressAndFire(form.CancelButtonFileSettings);
    EXPECT_EQ(files_->TIME_STAMP_FORMAT, 2);
    EXPECT_EQ(files_->NEW_FILE_INTERVAL, 90);
    EXPECT_TRUE(barShown());

    pressAndFire(form.Button[2]);
    form.FileSettingsTimeStamp->setCurrentIndex(4);
    form.NewFileIntervalSpinEdit->setValue(15);
    pressAndFire(form.OKButtonFileSettings);
    EXPECT_EQ(files_->TIME_STAMP_FORMAT, 4);
    EXPECT_EQ(files_->NEW_FILE_INTERVAL, 15);
    EXPECT_TRUE(visiblePanels().empty());
    EXPECT_TRUE(barShown());
    // OK changes only the manager in memory; the file is compared to its text from before the
    // screen opened.
    EXPECT_EQ(readText(path("datafiles.ini")), before) << "the main window saves the file after the screen";
}

// ---- dilution --------------------------------------------------------------------------------

TEST_F(SetupTest, DilutionPanelListsEachTargetOnceAndOkRewritesTheDilutionFile) {
    buildEngine();
    auto& form = buildForm();
    fire();
    const std::vector<std::string> targets = mfc_->getTargetPPMStrVec();
    ASSERT_EQ(targets.size(), 3u);
    // Opening the panel twice must not append the targets again: the list stays at three, in the
    // manager's order, with the first selected.
    for (int visit = 0; visit < 2; ++visit) {
        pressAndFire(form.Button[8]);
        ASSERT_EQ(form.MFCDilutionCmbB->count(), 3) << "visit " << visit;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(form.MFCDilutionCmbB->itemText(i).toStdString(), targets[i]);
        EXPECT_EQ(form.MFCDilutionCmbB->currentIndex(), 0);
        EXPECT_TRUE(form.MFCDilutionEnableRB->isChecked());
        EXPECT_TRUE(form.MFCDilutionCmbB->isEnabled());
        pressAndFire(form.CancelButtonMassFlowController);
    }

    pressAndFire(form.Button[8]);
    // The disable button greys the target list and the enable button restores it.
    QTest::mouseClick(form.MFCDilutionDisableRB, Qt::LeftButton);
    EXPECT_FALSE(form.MFCDilutionCmbB->isEnabled());
    QTest::mouseClick(form.MFCDilutionEnableRB, Qt::LeftButton);
    EXPECT_TRUE(form.MFCDilutionCmbB->isEnabled());
    form.MFCDilutionCmbB->setCurrentIndex(2);
    pressAndFire(form.OKButtonMassFlowController);
    EXPECT_TRUE(mfc_->activeDilution);
    EXPECT_EQ(mfc_->getTargetIdx(), 2);

    pressAndFire(form.Button[8]);
    QTest::mouseClick(form.MFCDilutionDisableRB, Qt::LeftButton);
    // Disabled with no target selected: the manager clears both, and the rewritten file gives
    // index -1 on reading.
    form.MFCDilutionCmbB->setCurrentIndex(-1);
    pressAndFire(form.OKButtonMassFlowController);
    EXPECT_FALSE(mfc_->activeDilution);
    EXPECT_EQ(mfc_->getTargetIdx(), -1);
    testing::internal::CaptureStderr();
    massFlowController reread(nullptr, dir_, "dilution.ini");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reread.getTargetIdx(), -1) << "no target selected in the rewritten file";
    // The active flag is not stored, so a fresh reader of the same file reports dilution active.
    EXPECT_TRUE(reread.activeDilution) << "active dilution is not kept in the file";
}

// ---- laser offset ------------------------------------------------------------------------------

TEST_F(SetupTest, LaserOffsetIsReadFromTheFirstLockAndAppliedToEveryLock) {
    buildEngine();
    // The two locks start different: the checkbox shows the first lock's state, and OK copies it
    // to both.
    lock0_->setDisable(true);
    lock1_->setDisable(false);
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[9]);
    EXPECT_TRUE(form.ManualLaserOffsetEnableCB->isChecked());
    EXPECT_TRUE(form.ManualLaserOffsetEnableCB->isEnabled());
    pressAndFire(form.OKButtonLaserOffset);
    EXPECT_TRUE(lock0_->getDisable());
    EXPECT_TRUE(lock1_->getDisable());
    EXPECT_TRUE(barShown());

    pressAndFire(form.Button[9]);
    form.ManualLaserOffsetEnableCB->setChecked(false);
    // Cancel after unchecking must leave the first lock disabled; the same change confirmed with
    // OK enables both locks.
    pressAndFire(form.CancelButtonLaserOffset);
    EXPECT_TRUE(lock0_->getDisable());
    pressAndFire(form.Button[9]);
    form.ManualLaserOffsetEnableCB->setChecked(false);
    pressAndFire(form.OKButtonLaserOffset);
    EXPECT_FALSE(lock0_->getDisable());
    EXPECT_FALSE(lock1_->getDisable());
}

TEST_F(SetupTest, PanelsOfAbsentDevicesShowAMessageAndKeepTheirControlsDisabled) {
    // Model, then manifold, dilution and line lock all absent: their panels still open, show a
    // message and keep every control disabled.
    buildEngine("SIM_CH4", /*manifold=*/false, /*dilution=*/false, /*lineLock=*/false);
    auto& form = buildForm();
    fire();
    // No manifold means no per-valve spin boxes are built.
    EXPECT_TRUE(form.unkValveSpinEdits.empty());

    pressAndFire(form.Button[8]);
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"MassFlowController"});
    EXPECT_FALSE(form.MassFlowControllerMessage->Caption().empty());
    EXPECT_FALSE(form.MFCDilutionEnableRB->isEnabled());
    EXPECT_FALSE(form.MFCDilutionCmbB->isEnabled());
    vrel::test::saveScreenshot(form, "setup_dilution_absent");
    pressAndFire(form.OKButtonMassFlowController);
    EXPECT_TRUE(barShown());

    pressAndFire(form.Button[9]);
    EXPECT_FALSE(form.LaserOffsetMessage->Caption().empty());
    EXPECT_FALSE(form.ManualLaserOffsetEnableCB->isEnabled());
    pressAndFire(form.OKButtonLaserOffset);
    EXPECT_TRUE(barShown());

    pressAndFire(form.Button[7]);
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"GasManifold"});
    EXPECT_FALSE(form.GasManifoldMessage->Caption().empty());
    // The first and last entries of the manifold rows are checked as a sample of the disabled
    // controls.
    EXPECT_FALSE(form.GM_UVSE[0]->isEnabled());
    EXPECT_FALSE(form.GM_RDE[15]->isEnabled());
    EXPECT_FALSE(form.KezEnabledCB->isEnabled());
    pressAndFire(form.OKButtonGasManifold);
    EXPECT_TRUE(visiblePanels().empty());
    EXPECT_TRUE(barShown());
}

// ---- calibration -------------------------------------------------------------------------------

class CalModel : public FakeModel {
public:
    explicit CalModel(std::map<std::string, std::string> times) : times_(std::move(times)) {}
    std::map<std::string, std::string> getCalTime(int form) override {
        return form == 0 ? times_ : std::map<std::string, std::string>{};
    }

private:
    std::map<std::string, std::string> times_;
};

// Copied from the test data into the scratch folder; loading prints to both streams, which are
// captured and discarded.
TEST_F(SetupTest, CalibrationStatusTextFollowsTheModel) {
    // An isotope calibration table; its calibration time enters the isotope models' texts.
    fs::copy_file(std::string(VREL_SOURCE_DIR) + "/tests/fit/data/isocal_main.tbl", path("iso.tbl"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    isoCalTable iso(dir_, "iso.tbl", 3);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::string isoTime = iso.getCalTimeStr(0);
    ASSERT_FALSE(isoTime.empty());

    CalModel laser0({{"C12", "Tue Mar  5 10:00:00 2024"}, {"H2O", "Wed Mar  6 11:00:00 2024"}});
    CalModel laser1({{"C12", "Thu Mar  7 12:00:00 2024"}, {"CO2", "Fri Mar  8 13:00:00 2024"}});
    // Per model: "Wexmor" shows a fixed message, the isotope models use the table's time for their
    // gas, some add laser0's H2O, "Fennick" and "Sorvane" report laser0's C12 time as CH4, and
    // "SIM_CH4" or lowercase "wexmor" list both lasers' gases sorted by name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Wexmor", "Zantor last cal date message is broken."},
        {"Mardovan", "Last CO2 Cal: " + isoTime + "\nLast H2O Cal: Wed Mar  6 11:00:00 2024\n"},
        {"Tirzel", "Last CO2 Cal: " + isoTime + "\nLast H2O Cal: Wed Mar  6 11:00:00 2024\n"},
        {"Pelquist", "Last CO2 Cal: " + isoTime + "\n"},
        {"Halvind", "Last N2O Cal: " + isoTime + "\n"},
        {"Gorvath", "Last CH4 Cal: " + isoTime + "\n"},
        {"Fennick", "Last CH4 Cal: Tue Mar  5 10:00:00 2024\n"},
        {"Sorvane", "Last CH4 Cal: Tue Mar  5 10:00:00 2024\n"},
        {"SIM_CH4",
         "Last C12 Cal: Tue Mar  5 10:00:00 2024\nLast CO2 Cal: Fri Mar  8 13:00:00 2024\n"
         "Last H2O Cal: Wed Mar  6 11:00:00 2024\n"},
        {"wexmor",
         "Last C12 Cal: Tue Mar  5 10:00:00 2024\nLast CO2 Cal: Fri Mar  8 13:00:00 2024\n"
         "Last H2O Cal: Wed Mar  6 11:00:00 2024\n"},
    };
    for (const auto& [model, text] : cases) {
        buildEngine(model);
        // Set after buildEngine and before buildForm, since the engine is rebuilt each round and
        // the form reads these when the panel opens.
        daq_.spectrumModels = {&laser0, &laser1};
        daq_.isoCalTable = &iso;
        auto& form = buildForm();
        fire();
        pressAndFire(form.Button[3]);
        EXPECT_EQ(visiblePanels(), std::vector<std::string>{"ZantorCal"}) << model;
        EXPECT_FALSE(barShown());
        EXPECT_EQ(form.statusLabel->Caption(), text) << model;
    }

    // A model without calibrated lines shows an empty text; an isotope model
    // without a table shows no time; "Pradelle" opens nothing.
    buildEngine("SIM_CH4");
    CalModel none({});
    daq_.spectrumModels = {&none};
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[3]);
    EXPECT_EQ(form.statusLabel->Caption(), "");
    buildEngine("Pelquist");
    daq_.isoCalTable = nullptr;
    auto& noTable = buildForm();
    fire();
    pressAndFire(noTable.Button[3]);
    EXPECT_EQ(noTable.statusLabel->Caption(), "Last CO2 Cal: \n");
    buildEngine("Pradelle");
    auto& pradelle = buildForm();
    fire();
    pressAndFire(pradelle.Button[3]);
    EXPECT_TRUE(visiblePanels().empty());
    EXPECT_TRUE(barShown());
}

// The screen's values in their fixed places: every calibration time of a
// model with many calibrated gases inside the status label, and the widest
// value of every spin box (its minimum or maximum) whole in its box.
TEST_F(SetupTest, ValuesAreWholeInTheirPlaces) {
    buildEngine("SIM_CH4");
    CalModel many({{"C12", "Tue Mar  5 10:00:00 2024"}, {"C13", "Tue Mar  5 10:00:01 2024"},
                   {"CO2", "Wed Mar  6 11:00:00 2024"}, {"H2O", "Thu Mar  7 12:00:00 2024"},
                   {"N2O", "Fri Mar  8 13:00:00 2024"}});
    daq_.spectrumModels = {&many};
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[3]);
    const clx::TLabel& status = *form.statusLabel;
    const std::string caption = status.Caption();
    // Five gases give five lines, each ending in a newline.
    EXPECT_EQ(std::count(caption.begin(), caption.end(), '\n'), 5);
    // The text's bounding rectangle, using the label's own alignment and font, must fit inside its
    // contents; the font must also stay at least 7 pixels.
    const QRect need = QFontMetrics(status.font()).boundingRect(status.contentsRect(), int(status.alignment()),
                                                                 status.text());
    EXPECT_TRUE(status.contentsRect().contains(need)) << need.height() << " in " << status.contentsRect().height();
    EXPECT_GE(QFontInfo(status.font()).pixelSize(), 7);

    // Each spin box's size hint covers its widest value, so the hint must fit the box's width.
    for (QSpinBox* box : form.findChildren<QSpinBox*>()) {
        SCOPED_TRACE(box->parentWidget()->objectName().toStdString() + " box at " + std::to_string(box->x()) + "," +
                     std::to_string(box->y()));
        EXPECT_LE(box->sizeHint().width(), box->width()) << "range " << box->minimum() << " to " << box->maximum();
    }
}

TEST_F(SetupTest, CalibrationIsRequestedOncePerConfirmationAndNotOnCancel) {
    buildEngine();
    auto& form = buildForm();
    fire();
    pressAndFire(form.Button[3]);
    pressAndFire(form.ZantorCalCancelButton);
    EXPECT_TRUE(barShown());
    EXPECT_FALSE(valves_->calRequested());

    // Two rounds of confirm and instructions; the cancelled round before them must not have
    // requested calibration.
    for (int round = 0; round < 2; ++round) {
        pressAndFire(form.Button[3]);
        pressAndFire(form.ZantorCalOKButton);
        EXPECT_EQ(visiblePanels(), std::vector<std::string>{"CalInstructions"});
        EXPECT_FALSE(barShown());
        pressAndFire(form.CalInstructionsOKButton);
        EXPECT_TRUE(visiblePanels().empty());
        EXPECT_TRUE(barShown());
    }
    // Reading the flag reports true and the next read false: the two confirmations leave a single
    // pending request.
    EXPECT_TRUE(valves_->calRequested());
    EXPECT_FALSE(valves_->calRequested()) << "a single one-shot request";
}

// ---- serial ------------------------------------------------------------------------------------

TEST_F(SetupTest, SerialConfigRunsTheDialogWithTheBarHiddenAndShowsTheBarAfter) {
    buildEngine();
    auto& form = buildForm();
    fire();
    int runs = 0;
    bool barDuringDialog = true;
    QWidget* dialogOwner = &form;
    // The dialog is replaced by a lambda that records its owner and whether the bar was visible
    // while it ran.
    form.serialDialog = [&](QWidget* owner) {
        ++runs;
        dialogOwner = owner;
        barDuringDialog = barShown();
        return 0;
    };
    pressAndFire(form.Button[4]);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialogOwner, nullptr) << "the screen's owner, the main window";
    EXPECT_FALSE(barDuringDialog);
    EXPECT_TRUE(barShown());
    EXPECT_EQ(pictureName(form.Button[4]), "ButtonSerialUp.bmp");
}

// ---- pictures of every panel -----------------------------------------------------------------

TEST_F(SetupTest, RendersEveryPanel) {
    buildEngine("Vonker");
    CalModel laser0({{"CH4", "Tue Mar  5 10:00:00 2024"}, {"H2O", "Wed Mar  6 11:00:00 2024"}});
    daq_.spectrumModels = {&laser0};
    auto& form = buildForm();
    form.SetBounds(0, 0, 800, 600);
    fire();
    form.show();
    EXPECT_FALSE(vrel::test::saveScreenshot(form, "setup_bar").empty());
    const std::vector<std::pair<int, std::string>> opened = {{2, "setup_filesettings"}, {3, "setup_calibration"},
                                                             {5, "setup_service"},      {6, "setup_timedate"},
                                                             {7, "setup_manifold"},     {8, "setup_dilution"},
                                                             {9, "setup_laseroffset"}};
    // After each screenshot the code is reset to 0 and the timer re-armed, so the expiry closes
    // the panel before the next button opens its own.
    for (const auto& [button, name] : opened) {
        pressAndFire(form.Button[button]);
        EXPECT_FALSE(vrel::test::saveScreenshot(form, name).empty());
        form.CurrentSetupButton = 0;
        form.ButtonTimer->SetEnabled(true);
        fire();
    }
    pressAndFire(form.Button[3]);
    pressAndFire(form.ZantorCalOKButton);
    vrel::test::saveScreenshot(form, "setup_calinstructions");
    // These panels have no bar button; each is shown directly after hiding the others.
    for (clx::TPanel* p : {form.AnalogOutPanel, form.MultiAOPanel, form.PeltierCoolerPanel}) {
        form.HidePanels(1);
        p->show();
        vrel::test::saveScreenshot(form, p == form.AnalogOutPanel ? "setup_analogout"
                                         : p == form.MultiAOPanel ? "setup_multiao"
                                                                  : "setup_peltier");
    }
    // A wrong word leaves the service panel showing the refusal message for the last picture.
    pressAndFire(form.Button[5]);
    form.PasswordEdit->setText("secret");
    testing::internal::CaptureStderr();
    pressAndFire(form.OKButtonService);
    testing::internal::GetCapturedStderr();
    vrel::test::saveScreenshot(form, "setup_service_refused");
    form.hide();
}

}  // namespace
