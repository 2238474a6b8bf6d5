/*
 * Checks that each path helper returns its built-in default when its environment variable is
 * unset, and the variable's value when it is set. It also checks that image paths inside the fixed
 * picture folder are rewritten into the folder the environment names, while every other path stays
 * as it was.
 */
#include "platform/paths/paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(Paths, DefaultsAndRedirection) {
    const char* vars[] = {"VREL_DATA_ROOT", "VREL_IMG_DIR", "VREL_USB_ROOT", "VREL_SERIAL0", "VREL_SERIAL1",
                          "VREL_DM7520"};
    // Unsetting every variable first keeps values from the shell or an earlier test from reaching
    // the defaults checked below.
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(vrel::paths::dataRoot(), "/home/qyr/data");
    EXPECT_EQ(vrel::paths::homeDir(), "/home/qyr");
    EXPECT_EQ(vrel::paths::imageDir(), "/usr/vrel/img/");
    EXPECT_EQ(vrel::paths::serialPort(0), "/dev/ttyS0");
    EXPECT_EQ(vrel::paths::serialPort(1), "/dev/ttyS1");
    EXPECT_EQ(vrel::paths::dm7520Device(), "/dev/rtd-dm7520-0");

    setenv("VREL_DATA_ROOT", "/tmp/x/data/", 1);
    setenv("VREL_SERIAL1", "/dev/pts/9", 1);
    setenv("VREL_DM7520", "", 1);  // empty: the default stands
    EXPECT_EQ(vrel::paths::dataRoot(), "/tmp/x/data/");
    // The home folder is taken as the data root's parent, with the trailing slash dropped first,
    // so "/tmp/x/data/" gives "/tmp/x".
    EXPECT_EQ(vrel::paths::homeDir(), "/tmp/x");
    EXPECT_EQ(vrel::paths::serialPort(1), "/dev/pts/9");
    EXPECT_EQ(vrel::paths::dm7520Device(), "/dev/rtd-dm7520-0");
    for (const char* v : vars) unsetenv(v);
}

TEST(Paths, PicturesOfTheInstrumentsFolderComeFromThePictureFolder) {
    unsetenv("VREL_IMG_DIR");
    EXPECT_EQ(vrel::paths::redirectImagePath("/usr/vrel/img/A.bmp"), "/usr/vrel/img/A.bmp");
    setenv("VREL_IMG_DIR", "/build/img", 1);
    EXPECT_EQ(vrel::paths::redirectImagePath("/usr/vrel/img/A.bmp"), "/build/img/A.bmp");
    // A doubled slash after the picture folder is collapsed, so the result still has a single
    // separator.
    EXPECT_EQ(vrel::paths::redirectImagePath("/usr/vrel/img//A.bmp"), "/build/img/A.bmp");
    // Only a whole folder name matches: "imgs" shares the text prefix but is left alone.
    EXPECT_EQ(vrel::paths::redirectImagePath("/usr/vrel/imgs/A.bmp"), "/usr/vrel/imgs/A.bmp");
    EXPECT_EQ(vrel::paths::redirectImagePath("/elsewhere/A.bmp"), "/elsewhere/A.bmp");
    EXPECT_EQ(vrel::paths::redirectImagePath("A.bmp"), "A.bmp");
    unsetenv("VREL_IMG_DIR");
}

}  // namespace
