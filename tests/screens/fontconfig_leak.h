// Drawing text makes the system's font-matching library keep a small
// allocation that it never frees; leak checking leaves that library alone.
// Include this in exactly one source file of a test program.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
