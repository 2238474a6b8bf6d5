// The line model as the fit sees it: value and analytic derivatives, the
// parameter layout, setParams, the element-list slots, conditions, resets,
// and a Levenberg-Marquardt fit through the model interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "lines/nr.h"
#include "spectra/spectrat.h"
#include "tests/spectra/spectra_testutil.h"

using spectratest::LineData;

namespace {

struct Model {
    ScratchDir dir;
    std::unique_ptr<SpectraT<peak>> model;
    Model(const std::vector<LineData>& lines, bool noTies = false, const std::string& extra = "",
          const std::string& baselineLine = "BASELINE 0 2000 50 3 -1 T T F F T T T T\n") {
        dir.write("def.ini", spectratest::definition(lines, extra, baselineLine));
        dir.write("cal.ini", spectratest::calibration(lines.size()));
        model = std::make_unique<SpectraT<peak>>(noTies, dir.path(), "def.ini", "cal.ini");
    }
    SpectraT<peak>* operator->() { return model.get(); }
};

NRVec<double> toNR(const std::vector<double>& v) {
    NRVec<double> out(static_cast<int>(v.size()));
    for (int k = 0; k < out.size(); ++k) out[k] = v[k];
    return out;
}

}  // namespace

TEST(LineModelValue, DerivativesAgreeWithCentralDifferences) {
    // Parameter sets: one line or three, baselines in x or in the point index
    // (with the slope-relative kinds), at a low and a high pressure, with the
    // lines moved off their configured values. Every one of the 4 + 4n
    // positions is written even though no parameter is flagged.
    struct Case {
        const char* name;
        int lines;
        const char* baseline;
        double torr;
        double areaScale;
    };
    const Case cases[] = {
        {"one line, cubic in x", 1, "BASELINE 0 2000 50 3 -1 T T T T T T T T\n", 140.0, 1.0},
        {"three lines, slope-relative x", 3, "BASELINE 1 1800 -40 0.5 0.2 T T T T T T T T\n", 140.0, 3.0},
        {"three lines, cubic in index", 3, "BASELINE 2 1500 0.4 1e-4 -2e-7 T T T T T T T T\n", 20.0, 1.0},
        {"three lines, slope-relative index", 3, "BASELINE 3 1500 0.4 1e-3 1e-6 T T T T T T T T\n", 600.0, 0.5},
    };
    double worst = 0.0;
    for (const Case& c : cases) {
        std::vector<LineData> lineSet = spectratest::triplet();
        lineSet.resize(static_cast<std::size_t>(c.lines));
        Model m(lineSet, true, "", c.baseline);
        m->setPTTT(c.torr, 40.0, 5000.0, 10.0, 10.0);
        std::vector<double> base = m->getParams(false);
        const int np = static_cast<int>(base.size());
        ASSERT_EQ(np, 4 + 4 * c.lines) << c.name;
        // Move the lines off their reset values so that no symmetry hides a
        // wrong sign.
        for (int j = 0; j < c.lines; ++j) {
            base[4 + 4 * j] += 0.03 * (j + 1);
            base[5 + 4 * j] *= c.areaScale * (1.0 + 0.2 * j);
            base[6 + 4 * j] *= 1.1;
            base[7 + 4 * j] *= 0.9;
        }
        const NRVec<double> a = toNR(base);
        const NRVec<bool> none(false, np);
        for (int i : {60, 150, 195, 200, 230, 320, 440}) {
            const double x = -1.5 + 0.0075 * i;
            m->setParams(a);
            NRVec<double> dyda(std::numeric_limits<double>::quiet_NaN(), np);
            double y = 0.0;
            m->funcs(x, i, a, y, dyda, none);
            EXPECT_NEAR(y, m->f(x, i), 1e-12 * std::fabs(y)) << c.name << " point " << i;
            // Scales per block (baseline, each line): the largest derivative
            // by the relative change of a parameter.
            std::vector<double> scale(static_cast<std::size_t>(1 + c.lines), 0.0);
            std::vector<double> numeric(np), steps(np);
            for (int k = 0; k < np; ++k) {
                ASSERT_TRUE(std::isfinite(dyda[k])) << c.name << " position " << k << " not written";
                const double size = std::max(std::fabs(base[k]), k >= 4 && k % 4 == 0 ? 0.3 : 1e-3);
                steps[k] = 1e-6 * size;
                NRVec<double> p = a;
                p[k] = base[k] + steps[k];
                m->setParams(p);
                const double up = m->f(x, i);
                p[k] = base[k] - steps[k];
                m->setParams(p);
                const double down = m->f(x, i);
                numeric[k] = (up - down) / (2 * steps[k]);
                scale[k / 4] = std::max(scale[k / 4], std::fabs(numeric[k] * size));
            }
            m->setParams(a);
            for (int k = 0; k < np; ++k) {
                const double size = steps[k] * 1e6;
                const double err = std::fabs(dyda[k] - numeric[k]) * size / scale[k / 4];
                worst = std::max(worst, err);
                EXPECT_LT(err, 1e-3) << c.name << " point " << i << " position " << k << ": " << dyda[k] << " vs "
                                     << numeric[k];
            }
        }
    }
    std::printf("model derivatives: largest deviation %.3g of the largest relative derivative\n", worst);
}

TEST(LineModelValue, BlockEvaluationGivesThePointByPointNumbers) {
    // Two copies of a three-line model over 700 points in blocks of uneven
    // sizes, pass after pass: the first pass records the lines' points, a
    // pass at new parameters has them recomputed, a pass at the same
    // parameters serves them again, and a pass that starts mid-way or skips
    // points is evaluated point by point. Values and every derivative agree
    // to the bit, and the carried derivative vector leaves as funcs leaves it.
    Model byPoint(spectratest::triplet(), true);
    Model byBlock(spectratest::triplet(), true);
    // getParams fixes the parameter layout that setParams distributes.
    const int np = static_cast<int>(byPoint->getParams(false).size());
    ASSERT_EQ(static_cast<int>(byBlock->getParams(false).size()), np);
    const int n = 700;
    std::vector<double> x(n);
    std::vector<int> index(n);
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = -1.5 + 0.0045 * i;
        index[static_cast<std::size_t>(i)] = i + 7;
    }
    NRVec<double> a = toNR(byPoint->getParams(false));
    const NRVec<bool> flags(true, np);
    struct Pass {
        const char* name;
        int first, step;
        double shift;  // added to every line centre before the pass
    };
    const Pass passes[] = {{"recording pass", 0, 1, 0.0},   {"new parameters", 0, 1, 0.01},
                           {"same parameters", 0, 1, 0.0},  {"starts mid-way", 300, 1, 0.0},
                           {"every third point", 0, 3, 0.02}, {"whole pass again", 0, 1, -0.005}};
    NRVec<double> dydaPoint(0.25, np), dydaBlock(0.25, np);
    for (const Pass& pass : passes) {
        for (int k = 4; k < np; k += 4) a[k] += pass.shift;
        byPoint->setParams(a);
        byBlock->setParams(a);
        std::vector<double> xs, ys;
        std::vector<int> is;
        for (int i = pass.first; i < n; i += pass.step) {
            xs.push_back(x[static_cast<std::size_t>(i)]);
            is.push_back(index[static_cast<std::size_t>(i)]);
        }
        const int count = static_cast<int>(xs.size());
        ys.assign(xs.size(), 0.0);
        std::vector<double> rows(xs.size() * static_cast<std::size_t>(np), 0.0);
        for (int r = 0, size = 1; r < count; r += size, size = size * 3 + 2) {
            const int m = std::min(size, count - r);
            byBlock->funcsBlock(xs.data() + r, is.data() + r, m, a, ys.data() + r, dydaBlock,
                                rows.data() + static_cast<long>(r) * np, flags);
        }
        for (int r = 0; r < count; ++r) {
            double y = 0.0;
            byPoint->funcs(xs[static_cast<std::size_t>(r)], is[static_cast<std::size_t>(r)], a, y, dydaPoint, flags);
            ASSERT_EQ(y, ys[static_cast<std::size_t>(r)]) << pass.name << " point " << r;
            for (int k = 0; k < np; ++k)
                ASSERT_EQ(dydaPoint[k], rows[static_cast<std::size_t>(r) * np + k])
                    << pass.name << " point " << r << " position " << k;
        }
        for (int k = 0; k < np; ++k) EXPECT_EQ(dydaPoint[k], dydaBlock[k]) << pass.name << " position " << k;
    }
}

TEST(LineModelValue, FittedColumnsGiveThePointByPointNumbers) {
    // funcsBlockFitted writes the flagged derivatives of funcs, column by
    // column, for flag sets that skip a line's widths, take only some of
    // them, or list the columns out of order (baseline coefficients the
    // baseline does not give keep what dyda held), on a model with one line
    // at zero Doppler width (the Lorentz limit goes point by point).
    Model byPoint(spectratest::triplet(), true);
    Model byBlock(spectratest::triplet(), true);
    // getParams fixes the parameter layout that setParams distributes.
    const int np = static_cast<int>(byPoint->getParams(false).size());
    ASSERT_EQ(static_cast<int>(byBlock->getParams(false).size()), np);
    NRVec<double> a = toNR(byPoint->getParams(false));
    a[4 + 4 + 2] = 0.0;  // line 1 without Doppler width
    const int n = 300;
    std::vector<double> x(n);
    std::vector<int> index(n);
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = -1.5 + 0.01 * i;
        index[static_cast<std::size_t>(i)] = i + 3;
    }
    struct FlagSet {
        const char* name;
        std::vector<int> fitted;
    };
    const FlagSet sets[] = {
        {"everything", {}},
        {"centres and areas", {0, 1, 4, 5, 8, 9, 12, 13}},
        {"one pressure width", {0, 1, 2, 3, 11}},
        {"widths of the Lorentz line", {6, 7, 10, 11}},
        {"columns out of order", {5, 0, 13, 1, 9}},
    };
    for (const FlagSet& set : sets) {
        std::vector<int> fitted = set.fitted;
        if (fitted.empty())
            for (int k = 0; k < np; ++k) fitted.push_back(k);
        NRVec<bool> flags(false, np);
        for (int k : fitted) flags[k] = true;
        const int mfit = static_cast<int>(fitted.size());
        const int ldg = mfit + 3;
        byPoint->setParams(a);
        byBlock->setParams(a);
        std::vector<double> ys(n, 0.0), g(static_cast<std::size_t>(n) * ldg, -7.0);
        std::vector<double> rows(static_cast<std::size_t>(n) * np, 0.0);
        NRVec<double> dydaPoint(0.25, np), dydaBlock(0.25, np);
        for (int r = 0, size = 5; r < n; r += size, size *= 2) {
            const int m = std::min(size, n - r);
            byBlock->funcsBlockFitted(x.data() + r, index.data() + r, m, a, ys.data() + r, fitted.data(), mfit,
                                      g.data() + static_cast<long>(r) * ldg, ldg, dydaBlock, rows.data(), flags);
        }
        for (int r = 0; r < n; ++r) {
            double y = 0.0;
            byPoint->funcs(x[static_cast<std::size_t>(r)], index[static_cast<std::size_t>(r)], a, y, dydaPoint, flags);
            ASSERT_EQ(y, ys[static_cast<std::size_t>(r)]) << set.name << " point " << r;
            for (int j = 0; j < mfit; ++j)
                ASSERT_EQ(dydaPoint[fitted[static_cast<std::size_t>(j)]], g[static_cast<std::size_t>(r) * ldg + j])
                    << set.name << " point " << r << " column " << j;
            for (int j = mfit; j < ldg; ++j)
                ASSERT_EQ(g[static_cast<std::size_t>(r) * ldg + j], -7.0) << set.name << ": beyond the columns";
        }
    }
}

TEST(LineModelValue, ModelIsBaselineOverOnePlusLines) {
    Model m(spectratest::triplet(), true);
    m->setPTTT(140.0, 45.0, 0.0, 10.0, 10.0);
    std::vector<peak*> lines;
    m->getAllPeaks(lines);
    ASSERT_EQ(lines.size(), 3u);
    for (double x : {-1.0, -0.2, 0.0, 0.4, 1.7}) {
        const double B = 2000 + 50 * x + 3 * x * x - x * x * x;
        const double g = lines[0]->f(x) + lines[1]->f(x) + lines[2]->f(x);
        EXPECT_NEAR(m->f(x, 7), B / (1 + g), 1e-9 * B) << x;
        EXPECT_NEAR(m->baseline_f(x, 7), B, 1e-9 * B);
        EXPECT_NEAR(m->baseline_fest(x, 7), 2000 + 50 * x, 1e-9 * B);
    }
}

TEST(LineModelValue, ModelWithoutLinesIsItsBaseline) {
    Model m({});
    EXPECT_DOUBLE_EQ(m->f(0.5, 3), m->baseline_f(0.5, 3));
    m->getParams(false);
    NRVec<double> a = toNR(m->getParams(false));
    NRVec<double> dyda(-7.0, 4);
    double y = 0.0;
    m->funcs(0.5, 3, a, y, dyda, NRVec<bool>(true, 4));
    EXPECT_DOUBLE_EQ(y, m->baseline_f(0.5, 3));
    const double expected[4] = {1.0, 0.5, 0.25, 0.125};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(dyda[k], expected[k]);
}

TEST(LineModelLayout, VectorsForOneAndThreeLines) {
    struct Case {
        std::size_t lines;
        std::vector<int> blocks;
        std::vector<std::string> names;
        std::vector<bool> flags;
        std::vector<bool> print;
    };
    const std::vector<Case> cases = {
        {1,
         {4, 4},
         {"BL0T", "BL1T", "BL2F", "BL3F", "A2_0_CT", "A2_0_AT", "A2_0_DT", "A2_0_PT"},
         {true, true, false, false, true, true, true, true},
         {true, true, true, true, true, true, true, true}},
        {3,
         {4, 4, 4, 4},
         {"BL0T", "BL1T", "BL2F", "BL3F", "A2_0_CT", "A2_0_AT", "A2_0_DT", "A2_0_PT", "F2_1_CT", "F2_1_AT",
          "F2_1_DF", "F2_1_PF", "F1_2_CF", "F1_2_AT", "F1_2_DF", "F1_2_PF"},
         {true, true, false, false, true, true, true, true, true, true, false, false, false, true, false, false},
         {true, true, true, true, true, true, true, true, true, true, true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        std::vector<LineData> lineSet = spectratest::triplet();
        lineSet.resize(c.lines);
        Model m(lineSet);
        const std::vector<double> params = m->getParams(false);
        EXPECT_EQ(params.size(), 4 + 4 * c.lines);
        EXPECT_EQ(m->paramBlockLengths, c.blocks);
        EXPECT_EQ(m->getParamNames(), c.names);
        EXPECT_EQ(m->getFitFlags(), c.flags);
        EXPECT_EQ(m->getPrintFlag(), c.print);
        EXPECT_EQ(params[0], 2000.0);
        EXPECT_EQ(params[1], 50.0);
        std::vector<peak*> lines;
        m->getAllPeaks(lines);
        for (std::size_t j = 0; j < c.lines; ++j) {
            const std::vector<double> block = lines[j]->getParams(false);
            for (int q = 0; q < 4; ++q) EXPECT_EQ(params[4 + 4 * j + q], block[q]) << j << " " << q;
        }
    }
}

TEST(LineModelLayout, SetParamsDistributesBlocks) {
    Model m(spectratest::triplet(), true);
    std::vector<double> p = m->getParams(false);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = 0.001 * (k + 1);
    // A longer vector: the values past the recorded blocks are not used.
    std::vector<double> longer = p;
    longer.push_back(99.0);
    longer.push_back(98.0);
    m->setParams(toNR(longer));
    EXPECT_EQ(m->getParams(false), p);
    EXPECT_EQ(m->getBaseline()->getLastParams(), std::vector<double>(p.begin(), p.begin() + 4));
    // A shorter one stops where it ends: the third line keeps its values.
    std::vector<double> shorter(p.begin(), p.begin() + 12);
    for (double& v : shorter) v *= 2.0;
    m->setParams(toNR(shorter));
    const std::vector<double> now = m->getParams(false);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(now[k], shorter[k]);
    for (int k = 12; k < 16; ++k) EXPECT_EQ(now[k], p[k]);
}

TEST(LineModelLayout, ElementSlotsOfTheLineModel) {
    std::vector<LineData> lineSet = spectratest::triplet();
    lineSet[1].range = 1e-6;  // not above 1e-6: no range
    lineSet[2].range = 0.0;
    Model m(lineSet);
    std::vector<peak*> withRange{nullptr, nullptr, nullptr, nullptr};
    m->getPeaksWithRange(withRange);
    ASSERT_EQ(withRange.size(), 1u);
    EXPECT_EQ(withRange[0]->getDesc(), "A2");
    std::vector<peak*> all{nullptr};
    m->getAllPeaks(all);  // replaced, not appended to
    ASSERT_EQ(all.size(), 3u);
    // The basis slots of the pair leave the caller's vector as it was.
    basis* marker = reinterpret_cast<basis*>(&m);
    std::vector<basis*> bases{marker};
    m->getAllPeaks(bases);
    m->getPeaksWithRange(bases);
    EXPECT_EQ(bases, std::vector<basis*>{marker});
    EXPECT_TRUE(m->gettype().empty());
    int first = -5, count = -6;
    m->getFitWindow(first, count, 2);
    EXPECT_EQ(first, -5);
    EXPECT_EQ(count, -6);
}

TEST(LineModelConditions, SetPTTTShiftAndConcentrations) {
    Model m(spectratest::triplet(), true);
    EXPECT_EQ(m->getSimTorr(), 140.0);
    EXPECT_EQ(m->getSimCelsius(), 45.0);
    EXPECT_EQ(m->getSimTau(), 10.0);
    m->setPTTT(100.0, 30.0, 1000.0, 12.0, 10.0);
    EXPECT_EQ(m->getSimTorr(), 100.0);
    EXPECT_EQ(m->getSimCelsius(), 30.0);
    EXPECT_EQ(m->getSimTau(), 12.0);
    std::vector<peak*> lines;
    m->getAllPeaks(lines);
    for (peak* p : lines) {
        EXPECT_NEAR(p->getParam(2), p->getOrigParam(2) * std::sqrt(303.15), 1e-12);
        EXPECT_EQ(p->getgwConc(), 1000.0);
    }
    std::vector<double> centres;
    for (peak* p : lines) centres.push_back(p->getCenter());
    m->shiftPeaks(0.5);
    for (std::size_t j = 0; j < lines.size(); ++j) EXPECT_DOUBLE_EQ(lines[j]->getCenter(), centres[j] + 0.5);

    // A gas key absent from the map gives 0 ppm; the water value still applies.
    const double before = lines[0]->getOrigParam(3);
    m->updateAllConcDependence({{"CH4", 3e5}, {"CO2", 400.0}}, 2e4);
    EXPECT_EQ(lines[0]->getgConc(), 3e5);
    EXPECT_GT(lines[0]->getOrigParam(3), before);  // self broadening is wider than air
    m->updateAllConcDependence({{"CO2", 400.0}}, 2e6);
    for (peak* p : lines) {
        EXPECT_EQ(p->getgConc(), 0.0);
        EXPECT_EQ(p->getgwConc(), 1e6);
    }
}

TEST(LineModelConditions, ResetsAndReload) {
    Model m(spectratest::triplet(), false, "TWO_FIT TRUE\nFIT_WINDOW_0 55 390\n");
    EXPECT_TRUE(m->twoFit());
    m->setPTTT(90.0, 20.0, 0.0, 8.0, 9.0);
    std::vector<double> p = m->getParams(false);
    std::vector<double> changed = p;
    for (double& v : changed) v *= 1.5;
    m->setParams(toNR(changed));
    m->resetBaseline();
    m->resetSpectraFeedForward();
    std::vector<double> now = m->getParams(false);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(now[k], p[k]);
    EXPECT_EQ(now[5], changed[5]);  // the fitted area is kept
    EXPECT_EQ(now[4], p[4]);
    m->resetSpectra();
    EXPECT_EQ(m->getParams(false), p);

    // Reload from a file without TWO_FIT and TORR: the flag goes off, the
    // pressure keeps the last setPTTT value, the file's CELSIUS returns.
    std::string text = spectratest::definition(spectratest::triplet());
    text.replace(text.find("TORR 140\n"), 9, "");
    m.dir.write("def.ini", text);
    std::vector<peak*> old;
    m->getAllPeaks(old);
    m->resetEverything(-999.0);
    EXPECT_FALSE(m->twoFit());
    EXPECT_EQ(m->getSimTorr(), 90.0);
    EXPECT_EQ(m->getSimCelsius(), 45.0);
    int first = 0, count = 0;
    m->getFitWindow(first, count, 0);
    EXPECT_EQ(first, 55);  // not in the new file: kept
    EXPECT_EQ(count, 390);
    std::vector<peak*> fresh;
    m->getAllPeaks(fresh);
    EXPECT_EQ(fresh.size(), 3u);
    EXPECT_EQ(m->paramBlock, std::vector<double>(4, 0.0));
}

TEST(LineModelFit, LevenbergMarquardtRecoversKnownParameters) {
    // Synthetic spectrum from a model of independent lines at known centre
    // offsets and areas; the tied fitting model starts from its configured
    // values and must find them again.
    const std::string ties = "X_SLAVE 0 1\nX_SLAVE 0 2\nAREA_SLAVE 0 1\nAREA_SLAVE 0 2\n";
    std::vector<LineData> lineSet = spectratest::triplet();
    for (LineData& s : lineSet) s.flags0 = "-";
    lineSet[0].flags0 = "XA";
    const std::string flatBaseline = "BASELINE 0 2000 50 0 0 T T F F T T F F\n";
    Model truth(lineSet, true, "", flatBaseline);
    Model fitting(lineSet, false, ties, flatBaseline);
    truth->setPTTT(140.0, 45.0, 0.0, 10.0, 10.0);
    fitting->setPTTT(140.0, 45.0, 0.0, 10.0, 10.0);
    std::vector<double> t = truth->getParams(false);
    const double shift = 0.04, areaFactor = 1.3;
    for (int j = 0; j < 3; ++j) {
        t[4 + 4 * j] += shift;
        t[5 + 4 * j] *= areaFactor;
    }
    t[0] = 2100.0;
    t[1] = -30.0;
    t[2] = 0.0;
    t[3] = 0.0;
    truth->setParams(toNR(t));
    const int first = 60, n = 380;
    NRVec<double> x(n), y(n);
    for (int k = 0; k < n; ++k) {
        x[k] = -1.5 + 0.0075 * (first + k);
        y[k] = truth->f(x[k], first + k);
    }
    NRVec<double> a = toNR(fitting->getParams(false));
    std::vector<bool> flags = fitting->getFitFlags();
    NRVec<bool> ia(false, a.size());
    for (int k = 0; k < a.size(); ++k) ia[k] = flags[k];
    NRMat<double> covar(0.0, a.size(), a.size()), alpha(0.0, a.size(), a.size());
    double chisq = 0.0, alamda = -1.0;
    LevenbergMarquardt lm;
    lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, *fitting.model);
    // The followers' share is not in the leader's derivatives, so the steps
    // converge linearly; the noise-free minimum is still the truth.
    for (int it = 0; it < 400 && alamda < 1e10 && chisq > 1e-16; ++it)
        lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, *fitting.model);
    alamda = 0.0;
    lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, *fitting.model);
    fitting->setParams(a);
    const std::vector<double> got = fitting->getParams(false);
    EXPECT_NEAR(got[0], 2100.0, 1e-4);
    EXPECT_NEAR(got[1], -30.0, 1e-4);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(got[4 + 4 * j], t[4 + 4 * j], 1e-6) << j;
        EXPECT_NEAR(got[5 + 4 * j], t[5 + 4 * j], 1e-6 * t[5 + 4 * j]) << j;
    }
}

TEST(LineModelConditions, FailedReloadLeavesNoDanglingLine) {
    Model m(spectratest::triplet());
    std::filesystem::remove(m.dir.file("def.ini"));
    EXPECT_THROW(m->resetEverything(20.0), vrel::SpectraLoadError);
    // The old lines are gone from every list; the model still evaluates.
    std::vector<peak*> lines{nullptr};
    m->getAllPeaks(lines);
    EXPECT_TRUE(lines.empty());
    m->getPeaksWithRange(lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(m->getParams(false).size(), 4u);
    EXPECT_DOUBLE_EQ(m->f(0.3, 5), m->baseline_f(0.3, 5));
}
