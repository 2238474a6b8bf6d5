// Data-output table: read, rewrite, read back; every row must come back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "io/dataao.h"
#include "io/multirmm416.h"
#include "support.h"

// Each line names a tag for which member(Tag{}) yields a pointer to one private DataAO member. The
// six tables are read with .* and writeData_ is called through it.
VREL_FUZZ_MEMBER(AoMinPPM, DataAO, minPPM, std::map<std::string, double>);
VREL_FUZZ_MEMBER(AoMaxPPM, DataAO, maxPPM, std::map<std::string, double>);
VREL_FUZZ_MEMBER(AoMinVolts, DataAO, minVolts, std::map<std::string, double>);
VREL_FUZZ_MEMBER(AoMaxVolts, DataAO, maxVolts, std::map<std::string, double>);
VREL_FUZZ_MEMBER(AoHardware, DataAO, hardware, std::map<std::string, std::string>);
VREL_FUZZ_MEMBER(AoIndex, DataAO, hardwareIndex, std::map<std::string, int>);
VREL_FUZZ_MEMBER(AoChannel, DataAO, channel, std::map<std::string, int>);
VREL_FUZZ_MEMBER(AoWrite, DataAO, writeData_, void());

namespace {

// Checks one column both ways. Every row of the first read must be in the second with an equal
// value, and the second read may add no row.
template <class Tag, class Value>
void sameRows(const char* column, const DataAO& first, const DataAO& again) {
    const std::map<std::string, Value>& a = first.*member(Tag{});
    const std::map<std::string, Value>& b = again.*member(Tag{});
    for (const auto& [name, value] : a) {
        auto it = b.find(name);
        if (it == b.end()) vrel::fuzz::fail("round trip lost the row of \"" + name + "\"");
        vrel::fuzz::expectSame("\"" + name + "\" " + column, value, it->second);
    }
    for (const auto& [name, value] : b) {
        if (a.count(name) == 0) vrel::fuzz::fail("round trip added a row \"" + name + "\"");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("dataao.ini", data, size);
    // A one-line board file, so the output table has hardware to refer to; the board's callback
    // does nothing.
    writeText("rmm416.ini", "ADDRESS 0 300\n");
    MultiRMM416 rmm(folder(), "rmm416.ini", [](double) {});

    // The first object reads the fuzz bytes and writes its table back; the second reads that
    // rewrite, so any row the writer drops or alters shows up in sameRows.
    DataAO first(folder(), "dataao.ini", nullptr, &rmm);
    (first.*member(AoWrite{}))();
    DataAO again(folder(), "dataao.ini", nullptr, &rmm);

    sameRows<AoHardware, std::string>("HW", first, again);
    sameRows<AoIndex, int>("HW_IDX", first, again);
    sameRows<AoChannel, int>("CH", first, again);
    sameRows<AoMinVolts, double>("MIN_V", first, again);
    sameRows<AoMaxVolts, double>("MAX_V", first, again);
    sameRows<AoMinPPM, double>("MIN_PPM", first, again);
    sameRows<AoMaxPPM, double>("MAX_PPM", first, again);

    double driven = 0.0;
    // The output callback only stores the volts, so setConc can be driven with out-of-range
    // concentrations such as -1 and 1e9 ppm for every row that was read back.
    again.setDM7520Output([&](double volts) { driven = volts; });
    for (const auto& [name, hw] : again.*member(AoHardware{})) {
        for (double ppm : {-1.0, 0.0, 5.0, 1e9}) again.setConc(name, ppm);
    }
    return 0;
}
