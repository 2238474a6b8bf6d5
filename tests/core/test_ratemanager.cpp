/*
 * Tests the rate table manager against files in a scratch folder. Each RateManager reads its file
 * when it is constructed. raiseRate, lowerRate and changeFlow move the current rate, which the
 * file marks with y, and write the table back, while tableText gives the text such a rewrite
 * produces. The tests cover the byte-exact form of the table, stepping within a flow, each flow's
 * entry rate, and lenient reading. They also cover what happens with missing, unmarked or
 * unrunnable tables and with failed rewrites.
 */
#include "core/ratemanager.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// The ICON_ROOT value is put before each rate's icon name, so R2.bmp reads as /img/R2.bmp.
const char* const kHeader =
    "# Rate settings\n#\nICON_ROOT\t/img\n# FLOW\tENBL\tRATE\tNAVG\tNFIT\teITERS\tITERS\tSTRIDE\tICON\n"
    "# -------------------------------------------------------------------------\n";

// A table in exactly the form the program writes.
std::string canonicalTable() {
    // Rows are grouped by flow, with one blank line after each group and a second at the end, and
    // every row ends in a tab. The y marks FAST's third row, which is index 2.
    return std::string(kHeader) +
           "FAST\t.\t10s\t10\t10\t3\t10\t1\tR10.bmp\t\n"
           "FAST\t.\t5s\t10\t5\t3\t10\t1\tR5.bmp\t\n"
           "FAST\ty\t2s\t10\t2\t4\t12\t2\tR2.bmp\t\n"
           "FAST\t.\t1s\t10\t1\t3\t10\t1\tR1.bmp\t\n"
           "\n"
           "SLOW\t.\t100s\t20\t100\t3\t10\t1\tR100.bmp\t\n"
           "SLOW\t.\t20s\t20\t20\t3\t10\t1\tR20.bmp\t\n"
           "\n"
           "BATCH0\t.\t0.5s\t1\t1\t3\t10\t1\tRh.bmp\t\n"
           "\n"
           "\n";
}

TEST(RateManager, ReadWriteReadIsByteExact) {
    ScratchDir dir;
    dir.write("rates.ini", canonicalTable());
    RateManager rates(dir.path(), "rates.ini");
    EXPECT_EQ(rates.getFlowRate(), RateManager::FAST);
    // Indices count a flow's rows from the top: 10s, 5s, 2s and 1s are 0 to 3. The marked 2s row
    // gives NFIT 2, eITERS 4, ITERS 12 and STRIDE 2.
    EXPECT_EQ(rates.getRateIndex(), 2);
    EXPECT_EQ(rates.getNAvg(), 10);
    EXPECT_EQ(rates.getNFits(), 2);
    EXPECT_EQ(rates.getEstIters(), 4);
    EXPECT_EQ(rates.getNIters(), 12);
    EXPECT_EQ(rates.getMrqcofStride(), 2);
    EXPECT_EQ(rates.getIcon(), "/img/R2.bmp");
    EXPECT_EQ(rates.tableText(), canonicalTable());

    // Change and come back: the file is rewritten and reads back the same way.
    rates.raiseRate();
    // raiseRate moves from index 2 to 1, so the file changes. lowerRate brings back index 2 and
    // the exact original bytes.
    EXPECT_NE(dir.read("rates.ini"), canonicalTable());
    rates.lowerRate();
    EXPECT_EQ(dir.read("rates.ini"), canonicalTable());
    RateManager again(dir.path(), "rates.ini");
    EXPECT_EQ(again.tableText(), canonicalTable());
}

TEST(RateManager, StepsWithinAFlowAndRewritesTheMark) {
    ScratchDir dir;
    dir.write("rates.ini", canonicalTable());
    RateManager rates(dir.path(), "rates.ini");
    // Raising moves toward index 0, the longer period at the top of the flow, and the rewrite
    // moves the y onto the 5s row.
    rates.raiseRate();
    EXPECT_EQ(rates.getRateIndex(), 1);
    EXPECT_NE(dir.read("rates.ini").find("FAST\ty\t5s\t"), std::string::npos);
    rates.raiseRate();
    EXPECT_FALSE(rates.canRaiseRate());
    const std::string atTop = dir.read("rates.ini");
    // At index 0 raising changes nothing, so the file must keep the exact text it had at the top.
    rates.raiseRate();  // no change, no rewrite
    EXPECT_EQ(rates.getRateIndex(), 0);
    EXPECT_EQ(dir.read("rates.ini"), atTop);

    while (rates.canLowerRate()) rates.lowerRate();
    EXPECT_EQ(rates.getRateIndex(), 3);
    // Index 3 is FAST's last row; lowering there leaves it unchanged.
    rates.lowerRate();
    EXPECT_EQ(rates.getRateIndex(), 3);
}

TEST(RateManager, ChangingFlowStartsAtItsEntryRate) {
    ScratchDir dir;
    dir.write("rates.ini", canonicalTable());
    RateManager rates(dir.path(), "rates.ini");
    // A flow is allowed only when the table holds a row for it: BATCH0 has one, BATCH1 none.
    EXPECT_TRUE(rates.isFlowAllowed(RateManager::BATCH0));
    EXPECT_FALSE(rates.isFlowAllowed(RateManager::BATCH1));

    rates.changeFlow(RateManager::SLOW);
    EXPECT_EQ(rates.getFlowRate(), RateManager::SLOW);
    EXPECT_EQ(rates.getRateIndex(), 0);
    rates.lowerRate();
    rates.changeFlow(RateManager::FAST);
    // Each flow has a fixed entry index. FAST enters at its last row, 3, not at 2 where it was
    // left. SLOW enters at 0, not at 1 where lowerRate left it.
    EXPECT_EQ(rates.getRateIndex(), 3);  // last FAST rate
    rates.changeFlow(RateManager::SLOW);
    EXPECT_EQ(rates.getRateIndex(), 0);  // not where SLOW was left
    EXPECT_NE(dir.read("rates.ini").find("SLOW\ty\t100s\t"), std::string::npos);

    // A rewrite would create the file again, so its absence proves that changing to the current
    // flow writes nothing.
    std::filesystem::remove(dir.file("rates.ini"));
    rates.changeFlow(RateManager::SLOW);  // already current: no rewrite
    EXPECT_FALSE(std::filesystem::exists(dir.file("rates.ini")));
}

TEST(RateManager, ReadFormAcceptsCaseAndReportsUnknownRates) {
    ScratchDir dir;
    // Keywords and flow names are taken in any case and separated by spaces as well as tabs. SLOW
    // ends up empty because one of its rows lacks an icon and the other has x for NFIT.
    dir.write("rates.ini",
              "early\t.\t1s\t1\t1\t1\t1\t1\tignored.bmp\n"
              "fast . 10S 5 5 3 10 1 A.bmp\n"
              "icon_root /pics\n"
              "Fast y 7s 5 5 3 10 1 B.bmp\n"
              "slow . 20s 5 5 3 10 1\n"
              "slow . 20s 5 x 3 10 1 C.bmp\n");
    testing::internal::CaptureStderr();
    RateManager rates(dir.path(), "rates.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trying to use an undefined rate ID.\n"), std::string::npos);
    EXPECT_NE(err.find("is incomplete; ignored."), std::string::npos);
    EXPECT_EQ(rates.getFlowRate(), RateManager::FAST);
    EXPECT_EQ(rates.getRateIndex(), 1);
    EXPECT_EQ(rates.rates(RateManager::FAST)[0]->getID(), Rate::R10S);
    // No root has been read yet, so the icon is only a slash before the name.
    EXPECT_EQ(rates.rates(RateManager::FAST)[0]->getIcon(), "/A.bmp");  // before ICON_ROOT
    // 7s names no defined rate. The message about an undefined rate ID is written, and the row is
    // kept as R1000S, written back as 1000s.
    EXPECT_EQ(rates.rates(RateManager::FAST)[1]->getID(), Rate::R1000S);
    EXPECT_EQ(rates.getIcon(), "/pics/B.bmp");
    EXPECT_TRUE(rates.rates(RateManager::SLOW).empty());
    const std::string text = rates.tableText();
    EXPECT_NE(text.find("FAST\t.\t10s\t"), std::string::npos);
    EXPECT_NE(text.find("FAST\ty\t1000s\t"), std::string::npos);
    // The rewrite writes ICON_ROOT with the last root read, /pics.
    EXPECT_NE(text.find("ICON_ROOT\t/pics\n"), std::string::npos);

    // Each rate keeps the root it was read under through a rewrite.
    dir.write("again.ini", text);
    // Reading the rewritten text gives each row the same icon path as before, and writing it again
    // gives the same text, so the form is stable.
    RateManager again(dir.path(), "again.ini");
    EXPECT_EQ(again.rates(RateManager::FAST)[0]->getIcon(), "/A.bmp");
    EXPECT_EQ(again.rates(RateManager::FAST)[1]->getIcon(), "/pics/B.bmp");
    EXPECT_EQ(again.tableText(), text);
}

TEST(RateManager, UnusableTablesStillGiveARate) {
    ScratchDir dir;
    {
        testing::internal::CaptureStderr();
        // Without a file the manager still offers a rate with NAVG and NFIT of 1.
        RateManager none(dir.path(), "missing.ini");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Can't open " + dir.file("missing.ini")), std::string::npos);
        EXPECT_EQ(none.getNAvg(), 1);
        EXPECT_EQ(none.getNFits(), 1);
        // writeData fails for this table rather than creating the missing file.
        EXPECT_FALSE(none.writeData());
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing.ini")));
    }
    {
        // Neither row holds y. The manager reports this and takes a SLOW row, and NFIT 9 shows it
        // is the first one.
        dir.write("unmarked.ini", "SLOW . 20s 7 9 3 10 1 C.bmp\nSLOW . 10s 7 8 3 10 1 D.bmp\n");
        testing::internal::CaptureStderr();
        RateManager unmarked(dir.path(), "unmarked.ini");
        EXPECT_NE(testing::internal::GetCapturedStderr().find("marks no usable rate"), std::string::npos);
        EXPECT_EQ(unmarked.getFlowRate(), RateManager::SLOW);
        EXPECT_EQ(unmarked.getNFits(), 9);
    }
}

// A count of spectra or fits below 1, negative iterations or a stride below 1
// cannot be run: the line is refused with path and line and its rate is not
// offered; the values that can be 0 are taken.
TEST(RateManager, CountsThatCannotBeRunAreRefused) {
    ScratchDir dir;
    const std::string path = dir.write("rates.ini",
                                       "FAST y 10s -10 -2 3 10 1 A.bmp\n"  // line 1
                                       "FAST . 5s 10 0 3 10 1 B.bmp\n"
                                       "FAST . 2s 10 2 -1 10 1 C.bmp\n"
                                       "FAST . 1s 10 1 3 -10 1 D.bmp\n"
                                       "FAST . 0.5s 10 1 3 10 0 E.bmp\n"
                                       "SLOW . 20s 1 1 0 0 1 F.bmp\n");  // line 6: taken
    testing::internal::CaptureStderr();
    RateManager rates(dir.path(), "rates.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* expected : {" line 1 \"FAST y 10s -10 -2 3 10 1 A.bmp\" refused: NAVG -10 is below 1",
                                 " line 2 \"FAST . 5s 10 0 3 10 1 B.bmp\" refused: NFIT 0 is below 1",
                                 " line 3 \"FAST . 2s 10 2 -1 10 1 C.bmp\" refused: eITERS -1 is below 0",
                                 " line 4 \"FAST . 1s 10 1 3 -10 1 D.bmp\" refused: ITERS -10 is below 0",
                                 " line 5 \"FAST . 0.5s 10 1 3 10 0 E.bmp\" refused: STRIDE 0 is below 1"}) {
        // Each refusal starts with the table's path, so the check prefixes it to the line, text
        // and reason.
        EXPECT_NE(err.find(path + expected), std::string::npos) << expected << "\n" << err;
    }
    EXPECT_TRUE(rates.rates(RateManager::FAST).empty());
    EXPECT_EQ(rates.getFlowRate(), RateManager::SLOW);
    EXPECT_EQ(rates.getNAvg(), 1);
    EXPECT_EQ(rates.getNIters(), 0);
}

// Leftovers of a rewrite killed mid-way are cleared when the table is read.
TEST(RateManager, ReadingClearsStaleTemporaries) {
    ScratchDir dir;
    dir.write("rates.ini", canonicalTable());
    // The name follows the temporary-file pattern of a rewrite, and reading the table removes it
    // while leaving the table's content as it was.
    dir.write("rates.ini.tmp8xY2kQ", "FAST\t.\t10s");
    RateManager rates(dir.path(), "rates.ini");
    EXPECT_FALSE(std::filesystem::exists(dir.file("rates.ini.tmp8xY2kQ")));
    EXPECT_EQ(dir.read("rates.ini"), canonicalTable());
}

TEST(RateManager, FailedRewriteLeavesTheOldTableWhole) {
    ScratchDir dir;
    dir.write("rates.ini", canonicalTable());
    RateManager rates(dir.path(), "rates.ini");
    ::chmod(dir.path().c_str(), 0500);
    // chmod with 0500 took write permission off the folder, so no temporary file can be made
    // beside the table. A process that ignores modes can still write, so the file checks run only
    // when access confirms the folder is read-only. The mode is restored before the checks so the
    // scratch folder can still be removed.
    const bool writable = ::access(dir.path().c_str(), W_OK) == 0;  // root ignores the mode
    testing::internal::CaptureStderr();
    rates.raiseRate();
    const std::string err = testing::internal::GetCapturedStderr();
    ::chmod(dir.path().c_str(), 0700);
    if (!writable) {
        EXPECT_NE(err.find("Can't write"), std::string::npos);
        EXPECT_EQ(dir.read("rates.ini"), canonicalTable());
    }
    // The index moves even though the file could not be written.
    EXPECT_EQ(rates.getRateIndex(), 1);  // the choice stays in memory

    // A table whose folder is gone cannot be rewritten: reported, nothing created.
    ScratchDir other;
    other.write("rates.ini", canonicalTable());
    RateManager orphan(other.path(), "rates.ini");
    // The whole folder is removed after construction, so the rewrite has nowhere to put its
    // temporary file.
    std::filesystem::remove_all(other.path());
    testing::internal::CaptureStderr();
    orphan.lowerRate();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't write"), std::string::npos);
    // The failed rewrite must not bring the folder back.
    EXPECT_FALSE(std::filesystem::exists(other.path()));
}

}  // namespace
