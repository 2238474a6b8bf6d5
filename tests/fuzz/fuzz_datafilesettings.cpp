// Fuzz target of the data-file settings reader: reads the bytes as a
// settings file, rewrites it, and checks that the rewrite reads back to the
// same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "logging/filehandlemanager.h"

namespace {

// Compares ten settings fields with ==. A single field that differs is enough to count as a failed
// round trip.
bool sameSettings(const FileHandleManager& a, const FileHandleManager& b) {
    return a.TIME_STAMP_FORMAT == b.TIME_STAMP_FORMAT && a.NEW_FILE_INTERVAL == b.NEW_FILE_INTERVAL &&
           a.PRINT_ALL_PARAMS == b.PRINT_ALL_PARAMS && a.DELIMITER == b.DELIMITER &&
           a.SAVE_SPECTRA == b.SAVE_SPECTRA && a.SAVE_SPECTRA_N_FITS == b.SAVE_SPECTRA_N_FITS &&
           a.SAVE_INI_FILES == b.SAVE_INI_FILES && a.ENCRYPT_INI_FILES == b.ENCRYPT_INI_FILES &&
           a.ERASE_OLD_FILES == b.ERASE_OLD_FILES && a.MIN_DISK_SPACE == b.MIN_DISK_SPACE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // mkdtemp replaces the trailing XXXXXX in place, so each input gets its own new folder. If the
    // folder cannot be made, the input is skipped by returning 0.
    std::string dirName = (std::filesystem::temp_directory_path() / "fuzz_datafilesettings_XXXXXX").string();
    if (::mkdtemp(dirName.data()) == nullptr) return 0;
    const std::string dir = dirName;
    {
        // Binary mode writes the bytes unchanged, NULs and CRs included. The enclosing scope
        // closes the stream, so the file is complete before any reader opens it.
        std::ofstream out(dir + "/settings.ini", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::ostringstream quiet;
    // Messages about malformed input go into a string buffer. The saved buffer is put back on both
    // the failing path and the normal path.
    std::streambuf* err = std::cerr.rdbuf(quiet.rdbuf());
    {
        // The order matters. first reads the fuzz bytes, writeIni overwrites the same
        // settings.ini, and second then reads only the rewritten file.
        FileHandleManager first(dir, "settings.ini", dir, "");
        first.writeIni();
        FileHandleManager second(dir, "settings.ini", dir, "");
        if (!sameSettings(first, second)) {
            // cerr is restored before printing so the message is not swallowed. abort makes the
            // fuzzer record the input as a crash.
            std::cerr.rdbuf(err);
            std::cerr << "data-file settings read back differently" << std::endl;
            std::abort();
        }
    }
    std::cerr.rdbuf(err);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the fuzz target.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
