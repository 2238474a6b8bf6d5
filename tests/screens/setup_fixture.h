// A scratch configuration folder for the setup screen's tests: copies of the
// example configuration's files, a bootstrap file naming the folder and the
// instrument model, and the engine objects the screen changes, built from
// those files. The screen under test is built over the record.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/bootstrap.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "logging/filehandlemanager.h"
#include "platform/clx/clx.h"
#include "platform/system/clock.h"
#include "screens/setupdashboard.h"
#include "tests/qt_app.h"

namespace setuptest {

namespace fs = std::filesystem;

inline std::string readText(const std::string& path) {
    // The file is read in binary mode so bytes come back unchanged, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    // Truncates and rewrites the file in binary mode.
    std::ofstream(path, std::ios::binary) << text;
}

// The rate table with rates for the listed flows ("FAST", "SLOW", "BATCH0",
// "BATCH1"); `current` is the flow marked in use.
inline std::string ratesText(const std::vector<std::string>& flows, const std::string& current) {
    // Each flow gets two rows, a 10 s row and a 20 s row, and only the current flow's 10 s row is
    // marked y. For example, flows {"FAST","SLOW"} with current "SLOW" give four rows after the
    // ICON_ROOT line, and only the third is marked.
    std::string text = "ICON_ROOT\t/usr/vrel/img\n";
    for (const std::string& f : flows) {
        text += f + "\t" + (f == current ? "y" : ".") + "\t10s\t10\t10\t3\t10\t1\tRate10s.bmp\n";
        text += f + "\t.\t20s\t10\t20\t3\t10\t1\tRate20s.bmp\n";
    }
    return text;
}

class SetupFixture : public testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the first widget is created.
        vrel::test::qtApp();
        dashboard_ = std::make_unique<clx::TForm>();
        std::string name = (fs::temp_directory_path() / "vrel_setup_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        fs::create_directory(dir_ + "/data");
        ::setenv("VREL_DATA_ROOT", (dir_ + "/data").c_str(), 1);
        const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
        for (const char* f : {"valves.ini", "valvestates.ini", "valveseq.ini", "dilution.ini", "manifold.ini",
                              "datafiles.ini", "linelock0.ini", "rates.ini", "service.passwd", "timezoneLabelsDST.txt",
                              "timezoneLabelsNODST.txt", "timezoneDirDST.txt", "timezoneDirNODST.txt"}) {
            // Each listed file from the source tree's sim configuration is copied into the scratch
            // folder, and a file already there is overwritten.
            fs::copy_file(sim + "/" + f, path(f), fs::copy_options::overwrite_existing);
        }
        // Leaves the password copy readable and writable by its owner only.
        fs::permissions(path("service.passwd"), fs::perms::owner_read | fs::perms::owner_write);
        // Installs the fixture's virtual clock globally. TearDown removes it before clock_ is
        // destroyed.
        vrel::clock::set(&clock_);
    }

    // Order matters: the modal handler and the form go first, then the dashboard form the screen
    // was handed, then the global clock, and the folder last.
    void TearDown() override {
        clx::TForm::SetModalHandler(nullptr);
        form_.reset();
        dashboard_.reset();
        vrel::clock::set(nullptr);
        ::unsetenv("VREL_DATA_ROOT");
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The bootstrap file and the engine objects; `model` is INST_NAME.
    void buildEngine(const std::string& model = "SIM_CH4", bool manifold = true, bool dilution = true,
                     bool lineLock = true) {
        // The bootstrap file names the scratch folder as IniDir and the model as INST_NAME.
        writeText(path("vrel.boot"), "IniDir " + dir_ + "\nINST_NAME " + model + "\n");
        // Output printed while the engine objects load is captured and thrown away below. Both
        // captures must be ended before another capture can start.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bootstrap_ = std::make_unique<Bootstrap>(path("vrel.boot"));
        rates_ = std::make_unique<RateManager>(dir_, "rates.ini");
        // The valve controller starts on the SLOW sequence, and its double-taking callback does
        // nothing.
        valves_ = std::make_unique<valveController>(&daq_, dir_, "valves.ini", "valvestates.ini", "valveseq.ini",
                                                    valveSeq::SLOW, [](double) {});
        files_ = std::make_unique<FileHandleManager>(dir_, "datafiles.ini", dir_ + "/data", "SIM_");
        // A part left out stays a null pointer, and get() then hands nullptr to daq_, so the
        // screen sees that part as absent.
        if (dilution) mfc_ = std::make_unique<massFlowController>(nullptr, dir_, "dilution.ini");
        if (manifold) kez_ = std::make_unique<GasManifold>(dir_, "manifold.ini", &daq_, nullptr);
        if (lineLock) {
            lock0_ = std::make_unique<LineLock>(nullptr, dir_, "linelock0.ini");
            // Both line locks are built from the same linelock0.ini.
            lock1_ = std::make_unique<LineLock>(nullptr, dir_, "linelock0.ini");
        }
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        daq_.bootstrap = bootstrap_.get();
        daq_.rateManager = rates_.get();
        daq_.valveController = valves_.get();
        daq_.fileHandleManager = files_.get();
        daq_.massFlowController = mfc_.get();
        daq_.gasManifold = kez_.get();
        daq_.lineLocks.clear();
        // lineLocks is cleared first, so a rebuild without line locks leaves the list empty.
        if (lineLock) daq_.lineLocks = {lock0_.get(), lock1_.get()};
    }

    // Needs buildEngine first, because the screen reads the engine objects through daq_.
    TSetupDashboardForm& buildForm() {
        testing::internal::CaptureStderr();
        form_ = std::make_unique<TSetupDashboardForm>(nullptr, &daq_, &data_);
        testing::internal::GetCapturedStderr();
        form_->SetDashboardForm(dashboard_.get());
        return *form_;
    }

    // A press on a button (mouse press for the bar, click for the others),
    // then the button timer's expiry.
    void press(clx::TImage* button) {
        // Bar buttons act on a mouse press, given at point (1, 1); the other buttons act on a
        // click.
        if (button->OnMouseDown) button->OnMouseDown(1, 1);
        else button->OnClick();
    }
    void fire() { form_->ButtonTimer->Fire(); }
    void pressAndFire(clx::TImage* button) {
        press(button);
        fire();
    }

    // Which of the eleven panels are visible.
    std::vector<std::string> visiblePanels() const {
        // Panels are listed in this fixed order, so results compare as plain vectors.
        std::vector<std::string> out;
        const TSetupDashboardForm& f = *form_;
        const std::pair<const char*, clx::TPanel*> panels[] = {
            {"AnalogOut", f.AnalogOutPanel},     {"MultiAO", f.MultiAOPanel},
            {"ZantorCal", f.ZantorCalPanel},     {"CalInstructions", f.CalInstructionsPanel},
            {"Service", f.ServicePanel},         {"TimeDate", f.TimeDatePanel},
            {"FileSettings", f.FileSettingsPanel}, {"PeltierCooler", f.PeltierCoolerPanel},
            {"LaserOffset", f.LaserOffsetPanel}, {"GasManifold", f.GasManifoldPanel},
            {"MassFlowController", f.MassFlowControllerPanel}};
        for (const auto& [name, panel] : panels) {
            // isHidden tests only the panel's own hidden flag, so the answer does not depend on
            // whether the form itself is on screen.
            if (!panel->isHidden()) out.push_back(name);
        }
        return out;
    }
    bool barShown() const { return !form_->SetupDash->isHidden(); }

    std::string dir_;
    // The virtual clock starts at 1.0e9 seconds since the epoch.
    vrel::clock::VirtualClock clock_{1.0e9};
    // Value-initialised, so every engine pointer starts null until buildEngine fills it.
    VRELDAQType daq_{};
    VRELDataType data_{};
    std::unique_ptr<clx::TForm> dashboard_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<RateManager> rates_;
    std::unique_ptr<valveController> valves_;
    std::unique_ptr<FileHandleManager> files_;
    std::unique_ptr<massFlowController> mfc_;
    std::unique_ptr<GasManifold> kez_;
    std::unique_ptr<LineLock> lock0_, lock1_;
    std::unique_ptr<TSetupDashboardForm> form_;
};

inline std::string pictureName(const clx::TImage* image) {
    // Keeps only the file name, so the tests do not depend on the picture folder.
    return fs::path(image->PicturePath()).filename().string();
}

}  // namespace setuptest
