// Reads a setting that is a secret (a passphrase, a password hash) from a
// file of its own: never through a symbolic link, only from a regular file,
// and kept to its owner (mode 0600) from the first read on.
#pragma once

#include <string>

namespace vrel {

struct SecretLine {
    bool ok = false;
    std::string line;   // the file's first line, without its line end
    std::string fault;  // why nothing was read, naming the path (when !ok)
};

// The first line of the file (at most 4096 bytes are read). A file readable
// by others is set to mode 0600, with a line on standard error.
SecretLine readSecretFirstLine(const std::string& path);

}  // namespace vrel
