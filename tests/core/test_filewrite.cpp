#include "core/filewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testutil.h"

namespace {

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A rewrite killed between creating its temporary file and the rename leaves
// that file beside the configuration file; the next rewrite (changed or not)
// clears every such leftover of the same file and nothing else.
TEST(FileWrite, RewriteRemovesStaleTemporariesOfTheSameFileOnly) {
    for (const char* text : {"new\n", "old\n"}) {
        ScratchDir dir;
        dir.write("rates.ini", "old\n");
        dir.write("rates.ini.tmpAb12Cd", "half a tab");  // our own pattern: removed
        dir.write("rates.ini.tmpzz9ZZ9", "");            // removed
        dir.write("rates.ini.tmp", "keep");              // not the pattern
        dir.write("rates.ini.tmpAb12Cd.bak", "keep");
        dir.write("rates.ini.tmpAb-2Cd", "keep");
        dir.write("other.ini.tmpAb12Cd", "keep");        // another file's
        std::filesystem::create_directory(dir.file("rates.ini.tmpDIR123"));  // not a file
        EXPECT_TRUE(vrel::writeFileIfChanged(dir.file("rates.ini"), text));
        EXPECT_EQ(namesIn(dir.path()),
                  (std::set<std::string>{"rates.ini", "rates.ini.tmp", "rates.ini.tmpAb12Cd.bak", "rates.ini.tmpAb-2Cd",
                                         "other.ini.tmpAb12Cd", "rates.ini.tmpDIR123"}))
            << text;
        EXPECT_EQ(dir.read("rates.ini"), text);
    }
}

}  // namespace
