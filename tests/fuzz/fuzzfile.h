// Shared by the gas-handling fuzz targets: a private folder for the input
// file, and quiet standard streams while a reader runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace gasfuzz {

// A folder of this process, made once and removed at exit.
inline const std::string& folder() {
    static const std::string path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_gas_XXXXXX").string();
        const char* made = ::mkdtemp(name.data());
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    // Registered after the path exists, so it runs before the path goes.
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     std::filesystem::remove_all(path, ec);
                                 }),
                                 true);
    (void)cleanup;
    return path;
}

inline void writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(folder() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

// Silences standard output and error for its lifetime.
class Quiet {
public:
    Quiet() : out_(std::cout.rdbuf(nullptr)), err_(std::cerr.rdbuf(nullptr)) {}
    ~Quiet() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
        std::cout.clear();
        std::cerr.clear();
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    std::streambuf* out_;
    std::streambuf* err_;
};

// A valve interface and a state table like the simulated instrument's, for
// the targets that read the files built on them.
inline constexpr const char* kValves = "A 0\nB 1\nC 2\nD 3\n";
inline constexpr const char* kStates =
    "0 DESC Measuring\n0 REC T\n0 HIGH A\n0 HIGH D\n1 DESC Flushing\n1 HIGH B\n1 HIGH_T D 1000\n"
    "2 DESC Calibration\n2 CAL T\n2 HIGH C\n3 DESC Batch\n3 BOOT T\n";

inline void writeText(const std::string& name, const char* text) {
    std::ofstream out(folder() + "/" + name, std::ios::trunc);
    out << text;
    if (!out) std::abort();
}

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace gasfuzz
