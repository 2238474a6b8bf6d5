/*
 * Tests the keyword-file reader and its refusal message. readAll collects every line the reader
 * passes to its callback and reports whether the file opened. The tests fix four things: which
 * paths count as openable, which lines are delivered, how each line's number, raw text, words and
 * upper-cased key are formed, and the exact form of a refusal on standard error.
 */
#include "core/keywordfile.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// The lines are gathered whether or not the caller asks for the open result, so a test can check
// both that no line arrived and that the reader said no.
std::vector<vrel::KeywordLine> readAll(const std::string& path, bool* opened = nullptr) {
    std::vector<vrel::KeywordLine> lines;
    const bool ok = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& l) { lines.push_back(l); });
    if (opened != nullptr) *opened = ok;
    return lines;
}

// A file-name key without its value leaves the folder's path: not a file.
TEST(KeywordFile, AFolderIsNotOpened) {
    ScratchDir dir;
    bool opened = true;
    // The trailing slash makes the path the folder itself. The flag starts true, so false
    // afterwards proves the reader set it.
    EXPECT_TRUE(readAll(dir.path() + "/", &opened).empty());
    EXPECT_FALSE(opened);
    // Nor is a device: /dev/zero would be read for ever.
    opened = true;
    EXPECT_TRUE(readAll("/dev/zero", &opened).empty());
    EXPECT_FALSE(opened);
}

TEST(KeywordFile, SkipsBlankAndCommentLinesAndCountsEveryLine) {
    ScratchDir dir;
    const std::string path = dir.write("kw",
                                       "# comment\n"             // 1 skipped
                                       "\n"                      // 2 skipped
                                       " \t \n"                  // 3 white space only
                                       "v0\t1.5  extra\n"        // 4
                                       "  # not a comment\n"     // 5: '#' only counts as first character
                                       "\r\n"                    // 6 white space only
                                       "Range bip5\r\n"          // 7: CR stays in the text, not in the words
                                       "last no-feed");          // 8
    bool opened = false;
    const auto lines = readAll(path, &opened);
    ASSERT_TRUE(opened);

    const struct {
        int number;
        const char* text;
        std::vector<std::string> words;
        const char* key;
    } expected[] = {
        {4, "v0\t1.5  extra", {"v0", "1.5", "extra"}, "V0"},
        {5, "  # not a comment", {"#", "not", "a", "comment"}, "#"},
        {7, "Range bip5\r", {"Range", "bip5"}, "RANGE"},
        {8, "last no-feed", {"last", "no-feed"}, "LAST"},
    };
    // This must stop the test on a count mismatch, because the loop below indexes expected by the
    // position in lines.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].number, expected[i].number) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].words, expected[i].words) << i;
        EXPECT_EQ(lines[i].key, expected[i].key) << i;
    }
}

TEST(KeywordFile, UnopenableFileIsFalseAndSilent) {
    ScratchDir dir;
    // The reader itself writes nothing for a missing file; the empty capture shows the message, if
    // any, is left to the caller.
    testing::internal::CaptureStderr();
    bool opened = true;
    EXPECT_TRUE(readAll(dir.file("missing"), &opened).empty());
    EXPECT_FALSE(opened);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KeywordFile, RefusalNamesPathLineAndReason) {
    vrel::KeywordLine line;
    line.number = 12;
    line.text = "V0 abc";
    testing::internal::CaptureStderr();
    // The message is the path, "line", the number, the text in quotes, "refused:", the reason,
    // then a full stop and a line feed.
    vrel::refuseLine("/cfg/lock.ini", line, "not a number");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/cfg/lock.ini line 12 \"V0 abc\" refused: not a number.\n");
}

}  // namespace
