// Shared pieces of the fuzz targets: the private folder the inputs are
// written to, the checks that abort on a mismatch, a way to run a reader in a
// child process, and read access to the members a reader fills.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace vrel::fuzz {

// The folder of this process's files (created under $TMPDIR on first use,
// removed when the process ends normally).
const std::string& folder();
// Writes the bytes to folder()/name, replacing the file; returns the path.
std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size);
// Writes text to folder()/name; returns the path.
std::string writeText(const std::string& name, const std::string& text);
// The whole file, or empty when it cannot be read.
std::string readText(const std::string& name);
// Removes folder()/name and everything else in the folder (leftover
// temporaries of rewrites).
void clearFolder();

// Prints the message on the original standard error (libFuzzer may close the
// target's own) and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& message);

// The same double: equal, or both not a number.
inline bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
template <class T>
bool sameValue(const T& a, const T& b) {
    return a == b;
}

// Aborts when what the reader got from the file differs from what it got
// from the rewritten file.
template <class T>
void expectSame(const std::string& what, const T& first, const T& again) {
    if (sameValue(first, again)) return;
    std::ostringstream out;
    out.precision(17);
    out << "round trip changed " << what << ": read " << first << ", read back " << again;
    fail(out.str());
}

// What became of a reader run in a child process.
struct ChildOutcome {
    bool exited = false;  // the reader ended the process with exit()
    int status = 0;       // its exit status
};

// Runs `reader` in a forked child process and waits for it. The child's
// coverage is merged into this process's, so the fuzzer still learns from it.
// For readers that keep once-only state for the whole process, or that may
// end the process on a bad file. A crash, a sanitizer report or any other way
// of ending the child is reported and aborts here, so libFuzzer keeps the
// input.
ChildOutcome runInChild(const std::function<void()>& reader);

}  // namespace vrel::fuzz

// Read access to a private member of a reader, so that a target can compare
// everything the reader took from its file without changing the reader.
// Explicit instantiation may name private members; the friend carries the
// member pointer out. Used at namespace scope (the global one):
//   VREL_FUZZ_MEMBER(LockGain, LineLock, voltsPerGHz, double);
//   double gain = lock.*member(LockGain{});
// The friend and the tag live in the same (global) namespace, so that the
// tag's declaration and the template's definition name one function.
template <class Tag, typename Tag::type Pointer>
struct VrelFuzzMemberAccess {
    friend typename Tag::type member(Tag) { return Pointer; }
};
template <class Class, class Type>
using VrelFuzzMemberPointer = Type Class::*;

#define VREL_FUZZ_MEMBER(Tag, Class, Name, ...)                   \
    struct Tag {                                                  \
        using type = VrelFuzzMemberPointer<Class, __VA_ARGS__>;   \
        friend type member(Tag);                                  \
    };                                                            \
    template struct VrelFuzzMemberAccess<Tag, &Class::Name>
