// Bootstrap file: the table reader and the start-up object. The object is
// built in a child process, because start-up may end the process on a
// bootstrap file it cannot use; an exit there is an accepted outcome.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/bootstrap.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    const std::string path = writeInput("vrel.boot", data, size);

    std::map<std::string, std::string> table;
    if (!Bootstrap::readFile(path, table)) fail("readFile could not open " + path);
    for (const auto& [key, value] : table) {
        if (key.empty() || value.empty()) fail("empty key or value stored for \"" + key + "\"");
    }

    runInChild([&] {
        Bootstrap boot(path);
        if (boot.table() != table) fail("the start-up object read another table than readFile");
        for (const char* key : {"IniDir", "SpecDir", "INST_NAME", "FIT_TYPE", "RateManager", "settings"}) {
            boot.get(key);
        }
        boot.getNumLasers();
        boot.isOn("RMM416_INSTALLED");
    });
    return 0;
}
