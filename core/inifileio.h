// Built-in defaults of the shared records and the three positional settings
// files (settings, spectrum, hardware) that override them at start-up.
#pragma once

#include <cstdio>
#include <string>

struct VRELDAQType;
struct VRELDataType;

// Gives both records (zeroed) their built-in defaults.
void DefaultSetup(VRELDAQType* daq, VRELDataType* data);

// Reads the settings, spectrum and hardware files from `dir`, in that order,
// over the values already in the record.
void LoadSettings(VRELDAQType* daq, std::string dir, std::string hardwareFile,
                  std::string settingsFile, std::string spectrumFile);

// Reads the next line that is not a comment ("#" or "//" at its very start)
// into buf (at most size - 1 characters; the rest of a longer line is
// discarded). True when a value line was read, false at the end of the file
// (buf is then empty).
bool fgets_sc(char* buf, int size, std::FILE* file);
