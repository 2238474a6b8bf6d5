/*
 * Tests the boot file reader: the line grammar, case-insensitive keys, the on switch, the laser
 * count and the shut down when the file cannot be opened. The Bootstrap constructor reads the file
 * and prints a line naming it to standard output, so the tests capture that output around
 * construction. readFile can also be called alone to fill a map, which reports bad lines on
 * standard error.
 */
#include "core/bootstrap.h"

#include <cctype>
#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// One key with the value get should return; "" stands for a missing key or a key given without
// value.
struct Lookup {
    const char* key;
    const char* expected;
};

TEST(Bootstrap, GrammarOfKeysValuesAndComments) {
    ScratchDir dir;
    // The lines cover a comment, blank and whitespace-only lines, a tab separator, a duplicate
    // key, a CRLF ending, a key without value and a last line without feed.
    const std::string path = dir.write("boot",
                                       "# a comment line\n"
                                       "\n"
                                       "   \t \n"
                                       "iniDir /cfg  trailing comment words\n"
                                       "Settings\tsettings.ini\n"
                                       "dup first\n"
                                       "dup second\n"
                                       "  # hash-word-as-key\n"
                                       "crlf value\r\n"
                                       "RMM416_INSTALLED Yes\n"
                                       "PELTIER y\n"
                                       "LINE_LOCK Y\n"
                                       "DATA_AO N\n"
                                       "DETECTOR_LOCK 1\n"
                                       "novalue\n"
                                       "last line-without-feed");
    testing::internal::CaptureStdout();
    Bootstrap boot(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bootstrap Vrel with " + path + "\n");

    // Only the first word after the key is kept, so "/cfg" drops its trailing words. The later
    // duplicate wins, the CR is stripped, and '#' after leading spaces is read as a key.
    const Lookup cases[] = {
        {"INIDIR", "/cfg"},    {"inidir", "/cfg"},  {"IniDir", "/cfg"},
        {"settings", "settings.ini"},               {"DUP", "second"},
        {"#", "hash-word-as-key"},                  {"crlf", "value"},
        {"last", "line-without-feed"},              {"missing", ""},
        {"novalue", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(boot.get(c.key), c.expected) << c.key;

    // Only a value of exactly y or Y is on: Yes, N, 1 and a missing key are all off.
    EXPECT_FALSE(boot.isOn("RMM416_INSTALLED"));  // a longer word beginning with Y
    EXPECT_TRUE(boot.isOn("PELTIER"));
    EXPECT_TRUE(boot.isOn("line_lock"));
    EXPECT_FALSE(boot.isOn("DATA_AO"));
    EXPECT_FALSE(boot.isOn("DETECTOR_LOCK"));
    EXPECT_FALSE(boot.isOn("GAS_MANIFOLD"));  // missing
    // Every stored key is upper case, which is how any spelling of a key finds it.
    for (const auto& entry : boot.table()) {
        for (char ch : entry.first) EXPECT_FALSE(std::islower(static_cast<unsigned char>(ch))) << entry.first;
    }
}

TEST(Bootstrap, KeyWithoutValueIsRefusedWithAMessage) {
    ScratchDir dir;
    const std::string path = dir.write("boot", "SERIAL serial.ini\nSERIAL\n");
    testing::internal::CaptureStderr();
    std::map<std::string, std::string> table;
    // The file with a key lacking its value is still read: the key is named on standard error and
    // its earlier value stays.
    ASSERT_TRUE(Bootstrap::readFile(path, table));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SERIAL"), std::string::npos);
    EXPECT_EQ(table["SERIAL"], "serial.ini");
}

TEST(Bootstrap, NumberOfLasers) {
    const struct {
        const char* line;
        int lasers;
    } cases[] = {
        {"NUM_LASERS 1\n", 1},
        {"NUM_LASERS 2   two lasers fitted\n", 2},
        {"NUM_LASERS 02\n", 0},
        {"NUM_LASERS 3\n", 0},
        {"OTHER 1\n", 0},
    };
    // Only exactly 1 or 2 count, and words after the value are ignored. "02", 3 or a missing key
    // give 0 together with the message on standard error.
    for (const auto& c : cases) {
        ScratchDir dir;
        testing::internal::CaptureStdout();
        Bootstrap boot(dir.write("boot", c.line));
        // The construction message is dropped so only getNumLasers' standard error is compared.
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot.getNumLasers(), c.lasers) << c.line;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.lasers == 0 ? "Number of laser not defined.\n" : "") << c.line;
    }
}

TEST(Bootstrap, UnopenableFileEndsTheStartUpWithAFailureStatus) {
    // The outcome holds the exit status and error text of the failed start-up: status 1 and the
    // "SHUTTING DOWN" message.
    const ShutDownOutcome outcome = shutDownOf([] { Bootstrap("/nonexistent/vrel.boot"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Cannot open /nonexistent/vrel.boot to initiate code.  SHUTTING DOWN\n");
}

}  // namespace
