// Line-list assembly: starting areas, centres, widths and ties, each against
// a computation of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "spectra/spectrat.h"
#include "tests/spectra/spectra_testutil.h"

using spectratest::LineData;

namespace {

// CODATA values, independent of the program's constant set.
constexpr double kBoltzmann = 1.380649e-23;    // J/K
constexpr double kTorrPa = 101325.0 / 760.0;   // Pa per Torr
constexpr double kLightCmPerS = 2.99792458e10;  // cm/s
constexpr double kGHzPerCm = 29.9792458;        // GHz per cm-1
constexpr double kSecondRadiation = 1.4387769;  // cm K
constexpr double kAmu = 1.66053906660e-27;      // kg

// Area (GHz) of a line: number density times cavity path c tau times the
// strength at T, with the strength carried from 296 K by the partition sum
// and the lower-state population.
double expectedArea(moleculeName m, double ppm, double torr, double kelvin, double tauMicro, double S296,
                    double lowerE) {
    const double n = ppm * 1e-6 * torr * kTorrPa / (kBoltzmann * kelvin) * 1e-6;  // per cm3
    const double path = kLightCmPerS * tauMicro * 1e-6;
    double S = S296;
    if (lowerE > 0.0) {
        S *= physicalConsts::QT(m, 296.0) / physicalConsts::QT(m, kelvin) *
             std::exp(-kSecondRadiation * lowerE * (1.0 / kelvin - 1.0 / 296.0));
    }
    return n * path * S * kGHzPerCm;
}

}  // namespace

TEST(LineListAssembly, AreasFromConcentrationPressureTemperatureAndTau) {
    // The program's constants (c, R, N_A, cm-1 per GHz taken as 1/30) differ
    // from CODATA by less than 1e-3.
    struct Case {
        const char* name;
        std::string molecule;
        double lowerE;
        double argument;  // degrees C given to the reload
        double kelvin;    // the temperature that must be used
        double ppm;       // the "CONC" of the file (-1: none)
    };
    const std::vector<Case> cases = {
        {"file temperature", "12CH4", 62.88, -999.0, 45.0 + 273.15, 2.0},
        {"argument -273.15 takes the file's", "12CH4", 62.88, -273.15, 45.0 + 273.15, 2.0},
        {"argument at 296 K", "13CH4", 480.0, 22.85, 296.0, 0.022},
        {"warm argument", "12CH4", 480.0, 80.0, 353.15, 2.0},
        {"no lower-state energy", "12CH4", 0.0, -30.0, 243.15, 2.0},
        {"argument just above absolute zero", "12CH4", 0.0, -273.14, 0.01, 2.0},
        {"water line", "H2O", 1000.0, 50.0, 323.15, -1.0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        LineData s;
        s.molecule = c.molecule;
        s.lowerE = c.lowerE;
        s.strength = 1.2e-21;
        dir.write("def.ini", spectratest::definition({s}));
        dir.write("cal.ini", spectratest::calibration(1));
        SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
        if (c.argument != -999.0) m.resetEverything(c.argument);
        std::vector<peak*> lines;
        m.getAllPeaks(lines);
        ASSERT_EQ(lines.size(), 1u);
        const moleculeName mol = physicalConsts::getMoleculeEnum(c.molecule);
        double abundance = 1.0;
        if (c.molecule == "12CH4") abundance = 0.988274;
        if (c.molecule == "13CH4") abundance = 0.0111031;
        if (c.molecule == "H2O") abundance = 0.997317;
        const double ppm = c.ppm < 0 ? 0.0 : c.ppm;
        const double want = expectedArea(mol, ppm, 140.0, c.kelvin, 10.0, 1.2e-21 / abundance, c.lowerE);
        const double got = lines[0]->getOrigParam(1);
        if (ppm == 0.0) {
            EXPECT_EQ(got, 0.0) << c.name;
            EXPECT_EQ(m.configuredConcs.at(mol), 0.0) << c.name;
        } else {
            EXPECT_NEAR(got, want, 1e-3 * want) << c.name;
        }
    }
}

TEST(LineListAssembly, CentresAndWidths) {
    // Centres relative to the reference line, placed at SHIFT; Doppler width
    // from the molecular mass; pressure width from the air broadening.
    std::vector<LineData> lineSet = spectratest::triplet();
    lineSet[2].molecule = "13CH4";
    for (LineData& s : lineSet) s.gasPpm = 0.0;
    ScratchDir dir;
    std::string def = spectratest::definition(lineSet);
    def.replace(def.find("ZERO_PEAK 0"), 11, "ZERO_PEAK 1");
    def.replace(def.find("SHIFT 0.0"), 9, "SHIFT -0.4");
    dir.write("def.ini", def);
    dir.write("cal.ini", spectratest::calibration(3));
    SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
    m.setPTTT(760.0, 22.85, 0.0, 10.0, 10.0);
    std::vector<peak*> lines;
    m.getAllPeaks(lines);
    const double c = 299792458.0;
    const double nuRef = c / lineSet[1].microns * 1e-3;  // GHz
    const double masses[3] = {16.0313, 16.0313, 17.0347};
    for (int j = 0; j < 3; ++j) {
        const double nu = c / lineSet[j].microns * 1e-3;
        EXPECT_NEAR(lines[j]->getCenter(), nu - nuRef - 0.4, 1e-6) << j;
        const double doppler = nu * std::sqrt(2.0 * std::log(2.0) * kBoltzmann * 296.0 / (masses[j] * kAmu)) / c;
        EXPECT_NEAR(lines[j]->getParam(2), doppler, 2e-4 * doppler) << j;
        const double pressure = lineSet[j].air * 1.0 * (1.0 / 0.0333333333333);  // 1 atm, cm-1 -> GHz as the program
        EXPECT_NEAR(lines[j]->getParam(3), pressure, 1e-9 * pressure) << j;
    }
    EXPECT_NEAR(lines[1]->getCenter(), -0.4, 1e-12);
}

TEST(LineListAssembly, TiesBuiltOrIgnored) {
    const std::string ties = "X_SLAVE 0 1\nAREA_SLAVE 0 1\nAREA_SLAVE 0 2\nDW_SLAVE 0 2\nPW_SLAVE 2 1\n";
    for (bool noTies : {false, true}) {
        ScratchDir dir;
        dir.write("def.ini", spectratest::definition(spectratest::triplet(), ties));
        dir.write("cal.ini", spectratest::calibration(3));
        SpectraT<peak> m(noTies, dir.path(), "def.ini", "cal.ini");
        m.setPTTT(140.0, 45.0, 0.0, 10.0, 10.0);
        std::vector<peak*> l;
        m.getAllPeaks(l);
        const std::vector<double> before = m.getParams(false);
        std::vector<double> p = before;
        p[4] += 0.1;    // line 0 centre
        p[5] *= 2.0;    // line 0 area
        p[6] *= 1.5;    // line 0 Doppler width
        p[8 + 4 + 3] *= 3.0;  // line 2 pressure width
        p[8 + 4] += 0.05;     // line 2 centre
        NRVec<double> a(static_cast<int>(p.size()));
        for (int k = 0; k < a.size(); ++k) a[k] = p[k];
        m.setParams(a);
        const std::vector<double> now = m.getParams(false);
        if (noTies) {
            EXPECT_EQ(now, p);
            continue;
        }
        // X: line 1 at line 0's centre plus their reference separation.
        EXPECT_NEAR(l[0]->getCenter(), p[4], 1e-15);
        EXPECT_NEAR(l[1]->getCenter(), l[0]->getCenter() + l[1]->getOrigParam(0) - l[0]->getOrigParam(0), 1e-12);
        // Areas and Doppler widths at their reference ratios to line 0's.
        EXPECT_NEAR(l[1]->getArea() / l[0]->getArea(), l[1]->getOrigParam(1) / l[0]->getOrigParam(1), 1e-12);
        EXPECT_NEAR(l[2]->getArea() / l[0]->getArea(), l[2]->getOrigParam(1) / l[0]->getOrigParam(1), 1e-12);
        EXPECT_NEAR(l[2]->getParam(2) / l[0]->getParam(2), l[2]->getOrigParam(2) / l[0]->getOrigParam(2), 1e-12);
        EXPECT_NEAR(l[1]->getParam(3) / l[2]->getParam(3), l[1]->getOrigParam(3) / l[2]->getOrigParam(3), 1e-12);
        EXPECT_NEAR(l[2]->getParam(3), p[15], 1e-15);
    }
}
