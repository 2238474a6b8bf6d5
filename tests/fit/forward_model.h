// An independent forward model of the analyser's spectra, for tests that
// must not trust the program's own line shapes, models or simulator: the
// transmitted intensity of the cavity, baseline / (1 + G), where G is the
// single-pass absorption times the cavity's effective path (speed of light
// times the empty-cavity ring-down time), each line a Voigt profile computed
// here by numerical integration of the Gaussian-Lorentzian convolution.
//
// What the test shares with the instrument is only its definition: the line
// data of the definition files (as a line database gives them), the molecular
// data of the instrument (masses, partition-sum polynomials, natural
// abundances, the instrument's 1/30 cm-1 per GHz) and the record format of
// the spectra files. The ring-down time that a record carries is the one the
// cavity shows with the gas in it, at the frequency where the laser is
// switched off (the end of the ramp).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fwd {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;           // m/s
constexpr double kBoltzmann = 1.380658e-23;  // J/K
constexpr double kAmu = 1.660642e-27;        // kg
constexpr double kCmPerGHz = 1.0 / 30.0;     // the instrument's conversion of its GHz axis to cm-1
constexpr double kLoschmidtTorr = 6.0221415e23 / (62.3637 * 1000.0);  // molecules/cm3 per (Torr/K)
constexpr double kSecondRadiation = 1.438775;  // hc/k, cm K

// Molecular data of the isotopologues the example instruments measure.
struct Molecule {
    double mass;                  // u
    double abundance;             // natural abundance a database's strengths are weighted by
    double q[5];                  // partition sum polynomial in T (K)
};

inline const Molecule& molecule(const std::string& name) {
    static const std::map<std::string, Molecule> table = {
        {"12CH4", {4 * 1.007825 + 12.0, 0.988274, {63.13779, -0.2628226, 0.0112684, -2.083059e-05, 2.058806e-08}}},
        {"13CH4", {4 * 1.007825 + 13.003354, 0.0111031, {221.0334, -1.787834, 0.02880567, -5.542506e-05, 5.244386e-08}}},
        {"12CO2", {2 * 15.994914 + 12.0, 0.9842, {7.86763, 0.8536, -0.000384315, 2.31647e-06, 0.0}}},
        {"H2O", {2 * 1.007825 + 15.994914, 0.997317, {-2.3432, 0.222087, 0.001709, -1.91531e-06, 1.46249e-09}}},
    };
    const auto it = table.find(name);
    if (it == table.end()) throw std::runtime_error("forward model: no data for " + name);
    return it->second;
}

// The gas whose share of the mixture broadens a line by its self-broadening
// coefficient: every isotopologue of the line's molecule ("12CH4" and "13CH4"
// are both methane).
inline std::string broadeningFamily(const std::string& name) {
    std::size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return name.substr(i);
}

inline double partitionSum(const Molecule& m, double kelvin) {
    double q = 0.0, p = 1.0;
    for (double a : m.q) {
        q += a * p;
        p *= kelvin;
    }
    return q;
}

// Voigt function K(X, Y) = (Y / pi) * integral of exp(-t^2) / ((X - t)^2 + Y^2) dt,
// by the trapezoid rule on a fine grid (the integrand is smooth and the
// Gaussian factor makes the rule converge far below the tests' needs).
inline double voigtK(double X, double Y) {
    const double h = 0.005;
    double sum = 0.0;
    for (double t = -9.0; t <= 9.0 + 1e-12; t += h) {
        const double d = X - t;
        sum += std::exp(-t * t) / (d * d + Y * Y);
    }
    return Y / kPi * sum * h;
}

// One line as a line database gives it (the definition file's PEAK fields).
struct Line {
    std::string molecule;
    double microns = 0.0;
    double strength = 0.0;  // cm/molecule at 296 K, weighted by natural abundance
    double air = 0.0, self = 0.0, water = 0.0;  // cm-1/atm at 296 K
    double exponent = 0.0;
    double lowerE = 0.0;  // cm-1; 0 or less: no temperature scaling of the strength
    double ghz() const { return kC * 1e6 / microns * 1e-9; }
};

// The PEAK lines of a peak definition file, and where its reference line
// lies on the relative axis (ZERO_PEAK, SHIFT).
struct LineList {
    std::vector<Line> lines;
    int zeroPeak = 0;
    double shift = 0.0;
    // Relative axis position (GHz) of line k.
    double position(std::size_t k) const { return shift + (lines[k].ghz() - lines[static_cast<std::size_t>(zeroPeak)].ghz()); }
};

inline LineList readLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("forward model: cannot read " + path);
    LineList list;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::string key;
        words >> key;
        if (key == "ZERO_PEAK") words >> list.zeroPeak;
        if (key == "SHIFT") words >> list.shift;
        if (key != "PEAK") continue;
        Line l;
        std::string idx, desc, off, fac1, fac2;
        words >> idx >> l.molecule >> desc >> l.microns >> off >> l.strength >> fac1 >> l.air >> fac2 >> l.self >>
            l.water >> l.exponent;
        std::string gasKey, gasPpm, h2o;
        words >> gasKey >> gasPpm >> h2o >> l.lowerE;
        list.lines.push_back(l);
    }
    return list;
}

// Conditions of one block of spectra.
struct Conditions {
    double torr = 100.0;
    double celsius = 45.0;
    double tau = 10.0;  // empty-cavity ring-down time, microseconds
};

// G(x), the absorption times the cavity path, of the gas on the relative
// axis x (GHz), for isotopologue mole fractions in ppm.
class Absorption {
public:
    Absorption(const LineList& list, const std::map<std::string, double>& ppm, const Conditions& c,
               double axisOffset = 0.0) {
        const double kelvin = c.celsius + 273.15;
        const double path = kC * 100.0 * c.tau * 1e-6;  // cm
        const auto water = ppm.find("H2O");
        for (std::size_t k = 0; k < list.lines.size(); ++k) {
            const Line& l = list.lines[k];
            const Molecule& m = molecule(l.molecule);
            // The mixture that broadens the line: its own molecule (every
            // isotopologue), water (unless the line is a water line, whose
            // own share is the water) and air.
            const std::string family = broadeningFamily(l.molecule);
            double self = 0.0;
            for (const auto& [name, value] : ppm)
                if (broadeningFamily(name) == family) self += value;
            const double wet = family == "H2O" || water == ppm.end() ? 0.0 : water->second;
            const auto it = ppm.find(l.molecule);
            const double x = it == ppm.end() ? 0.0 : it->second;
            const double density = x * 1e-6 * c.torr / kelvin * kLoschmidtTorr;
            double s = l.strength / m.abundance;
            if (l.lowerE > 0.0) {
                s *= partitionSum(m, 296.0) / partitionSum(m, kelvin) *
                     std::exp(-kSecondRadiation * l.lowerE / kelvin) / std::exp(-kSecondRadiation * l.lowerE / 296.0);
            }
            Shape sh;
            sh.centre = list.position(k) + axisOffset;
            sh.area = density * s * path / kCmPerGHz;  // GHz
            // Half widths at half maximum, GHz.
            sh.doppler = l.ghz() * std::sqrt(2.0 * std::log(2.0) * kBoltzmann * kelvin / (m.mass * kAmu)) / kC;
            const double mix =
                (1.0 - self * 1e-6 - wet * 1e-6) * l.air + self * 1e-6 * l.self + wet * 1e-6 * l.water;  // cm-1/atm
            sh.pressure = mix / kCmPerGHz / 760.0 * std::pow(296.0 / kelvin, l.exponent) * c.torr;
            shapes_.push_back(sh);
        }
    }

    double operator()(double x) const {
        double g = 0.0;
        for (const Shape& s : shapes_) {
            const double r = std::sqrt(std::log(2.0)) / s.doppler;
            g += s.area * r / std::sqrt(kPi) * voigtK((x - s.centre) * r, s.pressure * r);
        }
        return g;
    }

private:
    struct Shape {
        double centre, area, doppler, pressure;
    };
    std::vector<Shape> shapes_;
};

// Spectrum geometry of one laser: the linear frequency axis of the hardware
// file, the swept points and the dark tail after the ramp.
struct Geometry {
    int points = 512;
    int rampEnd = 460;          // first point after the ramp
    double axis0 = -5.1, axisStep = 0.02;
    double pointMicroseconds = 12.8;  // time one spectral point spans
    double x(int i) const { return axis0 + axisStep * i; }
};

// Detector signal of one spectrum: zero level plus baseline / (1 + G) on the
// sweep, the zero level in the dark tail, Gaussian noise of sigma counts on
// every point. absorptionAt(x) gives G. With a ring-down time (tailTau, in
// microseconds, above 0) the light that the cavity holds when the ramp ends
// decays into the dark tail: each tail point is the mean of that decay over
// the time the point spans; without one the light ends with the ramp.
template <class G>
std::vector<double> spectrum(const Geometry& geo, const G& absorption, double base0, double base1, double zero,
                             double sigma, std::mt19937& random, double tailTau = 0.0) {
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> y(static_cast<std::size_t>(geo.points));
    double lastLight = 0.0;
    for (int i = 0; i < geo.points; ++i) {
        double v = zero;
        if (i < geo.rampEnd) {
            const double x = geo.x(i);
            lastLight = (base0 + base1 * x) / (1.0 + absorption(x));
            v += lastLight;
        } else if (tailTau > 0.0) {
            const double start = (i - geo.rampEnd) * geo.pointMicroseconds;
            v += lastLight * tailTau / geo.pointMicroseconds * (1.0 - std::exp(-geo.pointMicroseconds / tailTau)) *
                 std::exp(-start / tailTau);
        }
        y[static_cast<std::size_t>(i)] = v + noise(random);
    }
    return y;
}

// One record of a spectra file, in the record layout the program reads.
inline void writeRecord(std::ostream& out, double time, const Conditions& c, double measuredTau, double zero,
                        const std::vector<double>& y) {
    // The general form with six significant digits, always with a decimal
    // point (the record format's numbers are C-locale numbers, whatever
    // locale the test runs under).
    auto g = [](double v) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
        return std::string(buf, end);
    };
    out << "BEGIN\nTIME: " << g(time) << "\nCELSIUS: " << g(c.celsius) << "\nTORR: " << g(c.torr)
        << "\nAVG_TAU: " << g(measuredTau) << "\nYGND: " << g(zero) << "\nLENGTH: " << y.size() << "\n";
    for (double v : y) out << g(v) << "\n";
    out << "END\n\n";
}

// Writes `records` spectra of one gas under one set of conditions, with the
// baseline base0 + base1 x: the absorption is computed once, the noise drawn
// for every record. The records' times start at `time` (s) and step by the
// 80 ms tick; returns the time after the last. The ring-down time they carry
// is the one the cavity shows with the gas in it where the ramp ends.
inline double writeBlock(std::ostream& out, const LineList& lines, const std::map<std::string, double>& ppm,
                         const Conditions& c, const Geometry& geo, int records, double base0, double base1,
                         double zero, double sigma, std::mt19937& random, double time) {
    const Absorption g(lines, ppm, c);
    std::vector<double> absorption(static_cast<std::size_t>(geo.points));
    for (int i = 0; i < geo.points; ++i) absorption[static_cast<std::size_t>(i)] = g(geo.x(i));
    auto table = [&geo, &absorption](double x) {
        const int i = static_cast<int>(std::lround((x - geo.axis0) / geo.axisStep));
        return absorption[static_cast<std::size_t>(i)];
    };
    const double measuredTau = c.tau / (1.0 + absorption[static_cast<std::size_t>(geo.rampEnd - 1)]);
    for (int r = 0; r < records; ++r) {
        const std::vector<double> y = spectrum(geo, table, base0, base1, zero, sigma, random);
        writeRecord(out, time, c, measuredTau, zero, y);
        time += 0.08;
    }
    return time;
}

}  // namespace fwd
