// Writes the basis-function files of the example configurations
// config/sim-basis and config/fennick from the line model: the fractional
// absorption of the simulated methane lines at several gas temperatures, and
// the shape of the transmitted intensity for the smoothing basis.
//
//   makebasis [--isotopes] <folder>          writes ch4.csv and cavity.csv
//                                            into the folder; --isotopes
//                                            also 13ch4.csv
//   makebasis --check [--isotopes] <folder>  exit status 0 when the folder's
//                                            files are exactly what a fresh
//                                            run would write
//
// The curves are the absorption of one number density of an isotopologue
// (12CH4: that of kConcPpm at kTorr and kRefCelsius; 13CH4: that of
// k13ConcPpm), at the empty-cavity ring-down time kTau, on the spectrum axis
// of the example configurations (point i at -5.1 + 0.02 i GHz); each column
// holds it at its own gas temperature. A basis amplitude of 1 therefore
// stands for that number density, which the concentration step turns into
// ppm through T / P.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/spectrat.h"

namespace {

constexpr double kConcPpm = 2.0;
constexpr double k13ConcPpm = 0.02;
constexpr double kTorr = 100.0;
constexpr double kRefCelsius = 45.0;
constexpr double kTau = 10.0;
constexpr int kPoints = 512;
constexpr double kX0 = -5.1;
constexpr double kDx = 0.02;
const double kColumns[] = {25.0, 35.0, 45.0, 55.0};

// The R(3) manifold of 12CH4 near 1.65096 um: three lines within 0.67 GHz
// that blend into one feature at the cell pressure. The A2 line lies at
// -0.1637 GHz on the relative axis, which puts the blend's maximum at 0 GHz
// (at 100 Torr and 45 C), the centre the definition file gives the basis.
std::string methaneDefinition(double celsius) {
    std::ostringstream out;
    out.precision(12);
    // The same number density at every temperature.
    const double ppm = kConcPpm * (celsius + 273.15) / (kRefCelsius + 273.15);
    out << "CELSIUS " << celsius << "\nTORR " << kTorr << "\nTAU " << kTau << "\nCONC 12CH4 " << ppm
        << "\nBASELINE 0 1 0 0 0 F F F F F F F F\nZERO_PEAK 0\nSHIFT -0.1637\n"
        << "PEAK 0 12CH4 CH4_R3A2 1.650961128 0.0 1.455e-21 1.0 0.0610 1.0 0.0780 0.0800 0.77 CH4 2.0 0.0 62.8781 0.3 Y - -\n"
        << "PEAK 1 12CH4 CH4_R3F2 1.650958839 0.0 8.730e-22 1.0 0.0605 1.0 0.0775 0.0800 0.77 CH4 2.0 0.0 62.8781 0.0 N - -\n"
        << "PEAK 2 12CH4 CH4_R3F1 1.650955078 0.0 8.730e-22 1.0 0.0600 1.0 0.0770 0.0800 0.77 CH4 2.0 0.0 62.8781 0.0 N - -\n";
    return out.str();
}

// One 13CH4 line in the same sweep, 2.2 GHz below the 12CH4 blend's maximum,
// between the blend and the left baseline region (which its wing reaches
// with under 0.7 % absorption at the example's 13CH4), with the strength and
// widths of the 13CH4 line of config/sim2; its wavelength is the one that
// frequency gives beside the A2 line of the manifold.
constexpr double k13Position = -2.2;
std::string carbon13Definition(double celsius) {
    std::ostringstream out;
    out.precision(12);
    const double ppm = k13ConcPpm * (celsius + 273.15) / (kRefCelsius + 273.15);
    out << "CELSIUS " << celsius << "\nTORR " << kTorr << "\nTAU " << kTau << "\nCONC 13CH4 " << ppm
        << "\nBASELINE 0 1 0 0 0 F F F F F F F F\nZERO_PEAK 0\nSHIFT " << k13Position << "\n"
        << "PEAK 0 13CH4 13CH4_R3 1.650979642 0.0 2.500e-21 1.0 0.0610 1.0 0.0780 0.0800 0.77 CH4 2.0 0.0 62.8781 0.3 Y - -\n";
    return out.str();
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// The absorption of the lines of a definition at every point, one curve per
// column; `lines` is the definition's line count.
std::vector<std::vector<double>> absorption(const std::string& scratch, std::string (*definition)(double),
                                            int lines) {
    std::vector<std::vector<double>> curves;
    for (double celsius : kColumns) {
        std::ofstream(scratch + "/def.ini") << definition(celsius);
        std::ofstream cal(scratch + "/cal.ini");
        for (int k = 0; k < lines; ++k) cal << "PEAK " << k << " 1 0 1 0 2 0 ()\n";
        cal.close();
        SpectraT<peak> model(true, scratch, "def.ini", "cal.ini");
        model.setPTTT(kTorr, celsius, 0.0, kTau, kTau);
        std::vector<peak*> peaks;
        model.getAllPeaks(peaks);
        std::vector<double> curve(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            double g = 0.0;
            for (peak* p : peaks) g += p->f(kX0 + kDx * i);
            curve[static_cast<std::size_t>(i)] = g;
        }
        curves.push_back(curve);
    }
    return curves;
}

std::string basisFile(const std::vector<std::vector<double>>& curves, const char* molecule, double ppm,
                      const char* title) {
    std::ostringstream out;
    out << "// Basis function of " << molecule << " written by makebasis: fractional absorption of the number density of "
        << number(ppm) << " ppm\n// at " << number(kTorr) << " Torr and " << number(kRefCelsius)
        << " C, ring-down time " << number(kTau)
        << " us; x in GHz on the spectrum axis; one column per temperature.\n"
        << title << "\n";
    for (std::size_t k = 0; k < std::size(kColumns); ++k) out << (k ? "," : "") << number(kColumns[k]);
    out << "\n";
    for (std::size_t k = 0; k < std::size(kColumns); ++k) out << (k ? "," : "") << 0;
    out << "\n";
    for (int i = 0; i < kPoints; ++i) {
        out << number(kX0 + kDx * i);
        for (const auto& c : curves) out << "," << number(c[static_cast<std::size_t>(i)]);
        out << "\n";
    }
    return out.str();
}

// The transmitted intensity without gas: the example baseline's shape,
// 2000 + 50 x counts, relative to its value at x = 0.
std::string cavityFile() {
    std::ostringstream out;
    out << "// Smoothing basis written by makebasis: transmitted intensity without gas, relative to x = 0.\n"
        << "empty cavity\n" << number(kColumns[0]) << "\n0\n";
    for (int i = 0; i < kPoints; ++i) {
        const double x = kX0 + kDx * i;
        out << number(x) << "," << number(1.0 + 0.025 * x) << "\n";
    }
    return out.str();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false, isotopes = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        const std::string option = argv[arg];
        if (option == "--check" && !check && !isotopes) {
            check = true;
        } else if (option == "--isotopes" && !isotopes) {
            isotopes = true;
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        std::cerr << "usage: makebasis [--isotopes] <folder> | makebasis --check [--isotopes] <folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[argc - 1];
    std::string scratch = (std::filesystem::temp_directory_path() / "makebasis_XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::cerr << "makebasis: no scratch folder" << std::endl;
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> files;
    try {
        files = {{"ch4.csv", basisFile(absorption(scratch, methaneDefinition, 3), "12CH4", kConcPpm,
                                       "12CH4 R(3) manifold near 1.65096 um")},
                 {"cavity.csv", cavityFile()}};
        if (isotopes) {
            files.push_back({"13ch4.csv", basisFile(absorption(scratch, carbon13Definition, 1), "13CH4", k13ConcPpm,
                                                    "13CH4 line 2.2 GHz below the 12CH4 R(3) manifold")});
        }
    } catch (const vrel::SpectraLoadError& e) {
        std::cerr << e.what() << std::endl;
        std::filesystem::remove_all(scratch);
        return 1;
    }
    std::filesystem::remove_all(scratch);
    int status = 0;
    for (const auto& [name, text] : files) {
        const std::string path = folder + "/" + name;
        if (check) {
            if (readAll(path) != text) {
                std::cerr << path << " differs from a fresh makebasis run" << std::endl;
                status = 1;
            }
        } else {
            std::ofstream out(path, std::ios::binary);
            out << text;
            if (!out.flush()) {
                std::cerr << "makebasis: cannot write " << path << std::endl;
                status = 1;
            }
        }
    }
    return status;
}
