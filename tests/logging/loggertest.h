// Helpers of the logging tests: a private scratch folder for definition files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Makes a uniquely named folder when constructed and deletes it, with its contents, when
// destroyed; copying is disabled so two objects never delete the same folder.
class LoggerScratch {
public:
    LoggerScratch() {
        std::string name = (std::filesystem::temp_directory_path() / "vrel_logging_XXXXXX").string();
        // If mkdtemp fails, path_ stays empty.
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~LoggerScratch() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    LoggerScratch(const LoggerScratch&) = delete;
    LoggerScratch& operator=(const LoggerScratch&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream writes the text byte for byte and is closed at the end of the
        // statement.
        std::ofstream(path_ + "/" + name, std::ios::binary) << text;
    }

private:
    std::string path_;
};
