// The example configurations' display selector and numeric page: read
// without a complaint, every row's logger defined, every picture drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/bootstrap.h"
#include "core/vreltypes.h"
#include "displays/displaymanager.h"
#include "displays/numericformcontroller.h"
#include "logging/dataloggermanager.h"
#include "platform/clx/clx.h"
#include "tests/qt_app.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class ExampleConfiguration : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleConfiguration, PagesReadCleanlyAndShowTheirPictures) {
    vrel::test::qtApp();
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/" + GetParam();
    CaptureStdout();
    Bootstrap boot(dir + "/vrel.boot");
    DataLoggerManager loggers(dir, boot.get("DataLoggerManager"));
    GetCapturedStdout();

    CaptureStderr();
    DisplayManager selector(dir, boot.get("DisplayManager"), &boot);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(selector.exists("NUMERIC"));

    VRELDAQType daq{};
    daq.dataLoggerManager = &loggers;
    daq.acquisitionMode = 1;
    CaptureStdout();
    CaptureStderr();
    NumericFormController numeric(dir, boot.get("numericFormController"), nullptr, &daq);
    numeric.updatePanel(false, true, true, "", false, "", 10);
    numeric.updatePanel(true, true, true, "", false, "", 10);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");  // no refused line, no missing logger
    EXPECT_FALSE(numeric.getRows().empty());

    // Each listed page's button pictures, read from the build's picture folder.
    setenv("VREL_IMG_DIR", VREL_PICTURE_DIR, 1);
    for (std::size_t i = 0; i < selector.pages().size(); ++i) {
        for (const char* state : {"UP", "OVER", "DOWN"}) {
            const std::string icon = selector.getIcon(state);
            EXPECT_FALSE(clx::loadPicture(icon).isNull()) << selector.currentDisplay() << " " << state << " " << icon;
        }
        selector.incrementDisplay();
    }
    unsetenv("VREL_IMG_DIR");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleConfiguration, ::testing::Values("sim", "sim2", "sim-basis"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
