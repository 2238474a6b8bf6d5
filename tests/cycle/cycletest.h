// Helpers of the cycle tests: a private scratch folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Makes a folder of its own under the system temp directory with mkdtemp and removes it, with all
// it holds, when the object is destroyed.
class CycleScratch {
public:
    CycleScratch() {
        std::string name = (std::filesystem::temp_directory_path() / "vrel_cycle_XXXXXX").string();
        // When mkdtemp fails, path_ stays empty.
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~CycleScratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // Without copies, only one object ever removes the folder.
    CycleScratch(const CycleScratch&) = delete;
    CycleScratch& operator=(const CycleScratch&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    // Static, and it takes a full path rather than a name in the folder, so it also reads files
    // another component placed.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};
