// Writes the recorded spectra that config/playback plays back, from the
// independent forward model of the tests (its own Voigt profiles, the
// cavity's transmission, noise on every point, the dark tail included).
//
//   makeplayback <folder>          writes playback0.sp into the folder
//   makeplayback --check <folder>  exit status 0 when the folder's
//                                  playback0.sp is exactly what a fresh run
//                                  would write
//
// The lines are those of the folder's peaks0.ini, the sweep (points,
// frequency axis, end of the ramp) that of its settings. The recorded gas
// differs from what the definition file says, so that a play-back that reads
// it right has measured it: 2.1 ppm 12CH4 (the file says 2.0) at 98.5 Torr
// and 48.2 C (the file says 100 Torr and 45 C), a 10.1 us empty-cavity
// ring-down time (the file says 10), on a baseline of 2000 + 50 x counts
// (x in GHz) above a zero level of 12 counts, with Gaussian noise of 0.2
// counts on every point.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/fit/forward_model.h"
#include "tests/fit/forward_settings.h"

namespace {

constexpr double kPpm = 2.1;
constexpr double kTorr = 98.5;
constexpr double kCelsius = 48.2;
constexpr double kTau = 10.1;
constexpr int kRecords = 200;
constexpr double kBase0 = 2000.0, kBase1 = 50.0;
constexpr double kZero = 12.0;
constexpr double kSigma = 0.2;
constexpr unsigned kSeed = 2100;

std::string recordedSpectra(const std::string& folder) {
    const fwd::LineList lines = fwd::readLines(folder + "/peaks0.ini");
    const fwd::Geometry geo = fwd::geometryOf(folder);
    fwd::Conditions conditions;
    conditions.torr = kTorr;
    conditions.celsius = kCelsius;
    conditions.tau = kTau;
    std::mt19937 random(kSeed);
    std::ostringstream out;
    fwd::writeBlock(out, lines, {{"12CH4", kPpm}, {"13CH4", 0.0}}, conditions, geo, kRecords, kBase0, kBase1, kZero,
                    kSigma, random, 0.0);
    return out.str();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: makeplayback <folder> | makeplayback --check <folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[argc - 1];
    std::string text;
    try {
        text = recordedSpectra(folder);
    } catch (const std::exception& e) {
        std::cerr << "makeplayback: " << e.what() << std::endl;
        return 1;
    }
    const std::string path = folder + "/playback0.sp";
    if (check) {
        if (readAll(path) != text) {
            std::cerr << path << " differs from a fresh makeplayback run" << std::endl;
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::cerr << "makeplayback: cannot write " << path << std::endl;
        return 1;
    }
    return 0;
}
