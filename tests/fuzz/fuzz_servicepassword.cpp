// Fuzz target of the service password file: read it as the setup screen
// does and check that only a SHA-512 crypt hash on the first line makes the
// setting usable. (The comparison itself is not run: a hash may ask crypt
// for any number of rounds.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/servicepassword.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput(vrel::ServicePassword::kFileName, data, size);
    gasfuzz::Quiet quiet;
    const vrel::ServicePassword password(gasfuzz::folder());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    bool plain = firstLine.size() > 4;
    for (char c : firstLine) plain = plain && c > ' ' && c != 0x7f;
    // Usable exactly when the first line is a printable "$6$" hash.
    if (firstLine.size() < 4096) gasfuzz::check(password.usable() == (plain && firstLine.rfind("$6$", 0) == 0));
    if (password.usable()) gasfuzz::check(firstLine.rfind("$6$", 0) == 0);
    gasfuzz::check(!password.accepts(""));
    return 0;
}
