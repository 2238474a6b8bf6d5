// The service password setting: the first-word rule, the comparison through
// crypt against the stored hash, the hash file's checks and mode, and the
// locked service mode without the setting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/servicepassword.h"

namespace {

namespace fs = std::filesystem;
using vrel::ServicePassword;

// Each test gets its own folder from mkdtemp under the system temporary folder, removed whole in
// TearDown, so the password file of one test never meets another's.
class ServicePasswordTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer it is given, which is why a modifiable
        // string's data is passed.
        std::string name = (fs::temp_directory_path() / "vrel_passwd_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file() const { return dir_ + "/" + ServicePassword::kFileName; }
    // The default mode is owner read and write, 0600. Tests pass wider modes to see the loader
    // narrow them.
    void write(const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        std::ofstream(file(), std::ios::binary) << text;
        fs::permissions(file(), mode);
    }
    // The constructor reads the password file. Standard error is captured on every load, so
    // messages about locking or the file mode can be checked.
    ServicePassword load(std::string* err = nullptr) {
        testing::internal::CaptureStderr();
        ServicePassword p(dir_);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err != nullptr) *err = e;
        return p;
    }
    std::string dir_;
};

TEST_F(ServicePasswordTest, FirstWordRule) {
    // An entry is looked at only within its first 100 characters. A 101-character word gives its
    // first 100, and 99 spaces before "ab" leave only "a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"word", "word"}, {"   word", "word"}, {"word more", "word"}, {" \t word\tmore", "word"},
        {"", ""},         {"    ", ""},         {std::string(100, 'a') + "b", std::string(100, 'a')},
        {std::string(99, ' ') + "ab", "a"},
    };
    for (const auto& [entry, word] : cases) EXPECT_EQ(ServicePassword::firstWord(entry), word) << "'" << entry << "'";
}

TEST_F(ServicePasswordTest, StoredHashDecidesWithLetterCaseAndSaltedHashesDiffer) {
    const std::string h1 = ServicePassword::hash("Secret-1");
    const std::string h2 = ServicePassword::hash("Secret-1");
    // $6$ is crypt's SHA-512 prefix. Two hashes of one password differ by their salt, yet each
    // verifies it.
    ASSERT_EQ(h1.rfind("$6$", 0), 0u);
    EXPECT_NE(h1, h2) << "each hash has its own salt";
    EXPECT_TRUE(ServicePassword::matches("Secret-1", h2));
    write(h1 + "\n");
    const ServicePassword p = load();
    ASSERT_TRUE(p.usable());
    // Only the first word is compared, and letter case counts. A prefix or an extension of the
    // password fails, and so does an entry with no word.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Secret-1", true}, {"  Secret-1 trailing words", true}, {"secret-1", false}, {"SECRET-1", false},
        {"Secret-", false}, {"Secret-12", false},                {"", false},         {" ", false},
    };
    for (const auto& [entry, ok] : cases) EXPECT_EQ(p.accepts(entry), ok) << "'" << entry << "'";
    // An empty entry does not match even a hash made from a real password.
    EXPECT_FALSE(ServicePassword::matches("", h1));
}

TEST_F(ServicePasswordTest, MissingFileLocksServiceModeWithAMessage) {
    std::string err;
    const ServicePassword p = load(&err);
    EXPECT_NE(err.find("service mode is locked"), std::string::npos);
    EXPECT_FALSE(p.usable());
    EXPECT_FALSE(p.accepts("KAVBordulm"));
}

TEST_F(ServicePasswordTest, ShippedSettingHoldsTheDefaultPassword) {
    // The settings shipped with the sources for the sim configuration must verify the default
    // password.
    const ServicePassword p(std::string(VREL_SOURCE_DIR) + "/config/sim");
    EXPECT_TRUE(p.accepts("KAVBordulm"));
}

TEST_F(ServicePasswordTest, FileReadableByOthersIsKeptToItsOwner) {
    // Group and others may read the file. The hash is still used, the message names 0600, and the
    // file's mode is narrowed to 0600.
    write(ServicePassword::hash("pw") + "\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                                  fs::perms::group_read);
    std::string err;
    const ServicePassword p = load(&err);
    EXPECT_TRUE(p.accepts("pw"));
    EXPECT_NE(err.find("0600"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServicePasswordTest, UnusableFilesLockServiceMode) {
    // Every case must leave service mode locked: a line that is not a $6$ hash, an empty file, a
    // symbolic link even to a good hash, and a folder.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"plain text instead of a hash", [this] { write("KAVBordulm\n"); }},
        {"another hash method", [this] { write("$1$abc$0123456789abcdefghijkl\n"); }},
        {"empty", [this] { write(""); }},
        {"a symbolic link",
         [this] {
             std::ofstream(dir_ + "/real") << ServicePassword::hash("pw") << "\n";
             fs::create_symlink(dir_ + "/real", file());
         }},
        {"a folder", [this] { fs::create_directory(file()); }},
    };
    for (const auto& [what, arrange] : cases) {
        // remove_all clears whatever the previous case left, whether file, link or folder, before
        // the next one is arranged.
        fs::remove_all(file());
        arrange();
        std::string err;
        const ServicePassword p = load(&err);
        EXPECT_FALSE(p.usable()) << what;
        EXPECT_FALSE(p.accepts("KAVBordulm")) << what;
        EXPECT_FALSE(p.accepts("pw")) << what;
        EXPECT_NE(err.find("locked"), std::string::npos) << what << ": " << err;
    }
}

}  // namespace
