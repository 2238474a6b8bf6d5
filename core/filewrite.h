// Rewriting of files the program keeps (rate table, lock files, settings
// written back): the new text goes to a temporary file in the same folder,
// which is renamed over the old one, so a failed write never leaves a
// half-written file behind.
#pragma once

#include <string>

namespace vrel {

// Writes `text` to `path` unless the file already holds exactly that text.
// True when the file holds the text afterwards; a failure is reported on
// standard error and leaves the old file as it was. Leftovers of an earlier
// rewrite of the same file are removed first.
bool writeFileIfChanged(const std::string& path, const std::string& text);

// Removes the temporary files that a rewrite of `path` killed before its
// rename left beside it (regular files named as writeFileIfChanged names
// them: the file name, ".tmp" and six letters or digits). Nothing else is
// touched. Readers of rewritten files call it when they read.
void removeStaleTemporaries(const std::string& path);

// Reads a whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& text);

}  // namespace vrel
