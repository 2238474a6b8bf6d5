// Line-shape functions against an independent Voigt function: the integral
// K(X,Y) = (Y/pi) * integral exp(-t^2) / (Y^2 + (X-t)^2) dt evaluated with an
// adaptive Gauss-Kronrod quadrature, checked itself against the closed forms
// K(0,Y) = exp(Y^2) erfc(Y) and K(X,0) = exp(-X^2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lines/lineshape.h"
#include "lines/peak.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- adaptive 7/15-point Gauss-Kronrod quadrature --------------------------

constexpr double kXgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                            0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                            0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                            0.207784955007898467600689403773245, 0.0};
constexpr double kWgk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                            0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                            0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                            0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

using Fn = std::function<double(double)>;

void gk15(const Fn& f, double a, double b, double& kronrod, double& gauss) {
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    const double fc = f(c);
    kronrod = kWgk[7] * fc;
    gauss = kWg[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double s = f(c - h * kXgk[i]) + f(c + h * kXgk[i]);
        kronrod += kWgk[i] * s;
        if (i % 2 == 1) gauss += kWg[i / 2] * s;
    }
    kronrod *= h;
    gauss *= h;
}

double adapt(const Fn& f, double a, double b, double relTol, double absTol, int depth) {
    double k = 0.0, g = 0.0;
    gk15(f, a, b, k, g);
    if (std::fabs(k - g) <= std::max(relTol * std::fabs(k), absTol) || depth >= 50) return k;
    const double m = 0.5 * (a + b);
    return adapt(f, a, m, relTol, absTol, depth + 1) + adapt(f, m, b, relTol, absTol, depth + 1);
}

// Integral over [a, b] split at the given points (those inside the range).
double integrate(const Fn& f, double a, double b, std::vector<double> breaks, double relTol = 1e-13) {
    std::set<double> pts{a, b};
    for (double p : breaks)
        if (p > a && p < b) pts.insert(p);
    // First pass for the size of the integral, second pass to a tolerance
    // relative to it (segments where the integrand is negligible stop early).
    const std::vector<double> v(pts.begin(), pts.end());
    double rough = 0.0;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) rough += std::fabs(adapt(f, v[i], v[i + 1], 1e-6, 0.0, 30));
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) sum += adapt(f, v[i], v[i + 1], relTol, relTol * rough * 1e-3, 0);
    return sum;
}

// Reference Voigt function for Y >= 0.
double referenceK(double X, double Y) {
    if (Y == 0.0) return std::exp(-X * X);
    const Fn integrand = [X, Y](double t) { return std::exp(-t * t) * (Y / kPi) / (Y * Y + (X - t) * (X - t)); };
    std::vector<double> breaks{-6, -3, -1, 0, 1, 3, 6};
    for (double k : {0.0, 1.0, 10.0, 100.0, 1000.0}) {
        breaks.push_back(X - k * Y);
        breaks.push_back(X + k * Y);
    }
    return integrate(integrand, -10.0, 10.0, breaks);
}

double humdevK(double X, double Y) {
    double K, L, kx, ky;
    vrel::voigt::humdev(X, Y, K, L, kx, ky);
    return K;
}

double cpfK(double X, double Y) {
    double K, L;
    vrel::voigt::cpf12(X, Y, K, L);
    return K;
}

// Grid over the HUMDEV regions A (far wing) to E (core) and their edges.
struct GridPoint {
    double X, Y;
};

std::vector<GridPoint> regionGrid() {
    const std::vector<double> ys = {1e-6, 1e-3, 0.01, 0.1, 0.2, 0.3, 0.5, 0.85, 1.0, 2.0,
                                    5.0,  7.0,  7.4,  10,  20,  23.9, 24.1, 50, 100, 146, 147, 300};
    std::vector<GridPoint> grid;
    for (double y : ys) {
        std::vector<double> xs = {0.0, 0.3, 0.6, 0.849, 0.85, 0.851, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0,
                                  10.0, 15.0, 20.0, 30.0, 50.0, 100.0, 200.0, 500.0, 1000.0};
        for (double edge : {146.7 - y, 24.0 - y, 7.4 - y, 18.1 * y + 1.65}) {
            if (edge <= 0.0) continue;
            xs.push_back(edge);
            xs.push_back(edge * (1 - 1e-9));
            xs.push_back(edge * (1 + 1e-9));
        }
        for (double x : xs) {
            grid.push_back({x, y});
            if (x == 1.5 || x == 5.0 || x == 30.0) grid.push_back({-x, y});
        }
    }
    return grid;
}

struct WorstCase {
    double err = 0.0, X = 0.0, Y = 0.0;
    void take(double e, double x, double y) {
        if (e > err) *this = {e, x, y};
    }
    std::string text() const {
        char buf[128];
        std::snprintf(buf, sizeof buf, "largest relative error %.3g at X=%.9g Y=%.9g", err, X, Y);
        return buf;
    }
};

}  // namespace

TEST(VoigtReference, QuadratureMatchesClosedForms) {
    // K(0, Y) = exp(Y^2) erfc(Y); erfc is evaluated only where it does not underflow.
    for (double y : {1e-6, 1e-3, 0.1, 0.5, 1.0, 3.0, 10.0, 20.0}) {
        const double exact = std::exp(y * y) * std::erfc(y);
        EXPECT_NEAR(referenceK(0.0, y), exact, 1e-11 * exact) << "Y=" << y;
    }
    // The Gaussian limit: a tiny Y approaches exp(-X^2) plus the Lorentz wing.
    const double y = 1e-9;
    for (double x : {0.0, 0.5, 1.0, 2.0}) {
        EXPECT_NEAR(referenceK(x, y), std::exp(-x * x), 1e-8) << "X=" << x;
    }
}

TEST(VoigtShape, HumdevAgreesWithReferenceOverRegionsAToE) {
    WorstCase worst;
    for (const auto& p : regionGrid()) {
        const double ref = referenceK(p.X, p.Y);
        const double k = humdevK(p.X, p.Y);
        worst.take(std::fabs(k - ref) / ref, p.X, p.Y);
    }
    // Y = 0: the Gaussian; only the core regions (D, E) carry it, the wing
    // regions give 0 where exp(-X^2) is below 1e-23.
    for (double x : {0.0, 0.3, 0.849, 0.85, 1.0, 2.0, 3.0, 5.0, 7.0, 7.4}) {
        const double ref = std::exp(-x * x);
        worst.take(std::fabs(humdevK(x, 0.0) - ref) / ref, x, 0.0);
    }
    for (double x : {7.41, 10.0, 30.0, 200.0}) EXPECT_LE(std::fabs(humdevK(x, 0.0)), 1e-23) << x;
    RecordProperty("humdev_max_relative_error", worst.text());
    std::printf("HUMDEV: %s\n", worst.text().c_str());
    EXPECT_LT(worst.err, 1.2e-4) << worst.text();
}

TEST(VoigtShape, Cpf12AgreesWithReferenceOverRegionsAToE) {
    WorstCase worst;
    for (const auto& p : regionGrid()) {
        const double ref = referenceK(p.X, p.Y);
        worst.take(std::fabs(cpfK(p.X, p.Y) - ref) / ref, p.X, p.Y);
    }
    for (double x : {0.0, 0.5, 1.0, 2.0, 3.0, 5.0}) {
        const double ref = std::exp(-x * x);
        worst.take(std::fabs(cpfK(x, 0.0) - ref) / ref, x, 0.0);
    }
    RecordProperty("cpf12_max_relative_error", worst.text());
    std::printf("CPF12: %s\n", worst.text().c_str());
    EXPECT_LT(worst.err, 5e-6) << worst.text();
}

TEST(VoigtShape, HumdevDerivativesAgreeWithCentralDifferencesOfReference) {
    WorstCase worst;
    for (const auto& p : regionGrid()) {
        // Keep the difference steps off the region edges' neighbourhood: the
        // reference is smooth, the step only has to stay within Y > 0.
        const double hx = 1e-4 * std::max(1.0, std::fabs(p.X));
        const double hy = std::min(1e-4 * std::max(1.0, p.Y), 0.5 * p.Y);
        const double refdX = (referenceK(p.X + hx, p.Y) - referenceK(p.X - hx, p.Y)) / (2 * hx);
        const double refdY = (referenceK(p.X, p.Y + hy) - referenceK(p.X, p.Y - hy)) / (2 * hy);
        double K, L, kx, ky;
        vrel::voigt::humdev(p.X, p.Y, K, L, kx, ky);
        const double scale = std::hypot(refdX, refdY);
        worst.take(std::max(std::fabs(kx - refdX), std::fabs(ky - refdY)) / scale, p.X, p.Y);
    }
    RecordProperty("humdev_derivative_max_error", worst.text());
    std::printf("HUMDEV dK/dX, dK/dY (relative to |grad K|): %s\n", worst.text().c_str());
    EXPECT_LT(worst.err, 1e-3) << worst.text();
}

TEST(VoigtShape, HumdevStateFollowsY) {
    // The coefficient sets depend on Y alone: alternating Y gives the same
    // values as one Y at a time, in every region.
    const std::vector<double> xs = {0.2, 1.2, 8.0, 30.0, 200.0};
    std::vector<double> alone;
    for (double y : {0.05, 0.4}) {
        for (double x : xs) alone.push_back(humdevK(x, y));
    }
    std::vector<double> mixed(alone.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        mixed[i] = humdevK(xs[i], 0.05);
        mixed[xs.size() + i] = humdevK(xs[i], 0.4);
    }
    for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(alone[i], mixed[i]) << i;

    double K, L, kx, ky;
    vrel::voigt::humdev(0.0, 0.0, K, L, kx, ky);
    EXPECT_NEAR(K, 1.7724538 * 153.5168 / 272.1014, 1e-15);
    EXPECT_EQ(L, 0.0);
}

TEST(VoigtShape, Cpf12WingDropsGaussianBeyondTwelve) {
    struct Case {
        double X, expected;
    };
    for (const Case& c : {Case{11.9, std::exp(-11.9 * 11.9)}, Case{-11.9, std::exp(-11.9 * 11.9)}, Case{12.0, 0.0},
                          Case{-12.5, 0.0}}) {
        EXPECT_DOUBLE_EQ(cpfK(c.X, 0.0), c.expected) << c.X;
    }
}

TEST(VoigtShape, OtherShapes) {
    EXPECT_EQ(vrel::voigt::lorentzVariant(0.0, 1e-6), 1.0);
    EXPECT_EQ(vrel::voigt::lorentzVariant(0.1, 1e-6), 0.0);
    // Above the threshold: a Lorentzian whose integral over X is sqrt(pi).
    const double y = 0.7;
    const double area = integrate([y](double x) { return vrel::voigt::lorentzVariant(x, y); }, -1e4, 1e4,
                                  {-10, -1, 0, 1, 10}) +
                        2.0 * (kPi / 2 - std::atan(1e4 / y)) / std::sqrt(kPi);
    EXPECT_NEAR(area, std::sqrt(kPi), 1e-9);
    // The four-Lorentzian sum approximates the Voigt function to about a percent
    // of its peak.
    for (double x : {0.0, 0.5, 1.0, 2.0, 4.0}) {
        EXPECT_NEAR(vrel::voigt::fourLorentz(x, 0.5), referenceK(x, 0.5), 0.02 * referenceK(0.0, 0.5)) << x;
    }
}

namespace {

peak makeLine(double center, double area, double dw, double pw, lineshape shape) {
    const std::vector<bool> flags{true, true, false, false};
    // Without setPTTT the widths are the construction values: DW the Doppler
    // prefactor, PW the mixture coefficient, here the air coefficient.
    return peak(center, area, dw, 1.0, 0.5, MOL_12CH4, "L", shape, 100.0, 1e-21, 1.0, true, pw, 0.1, 0.1, 0.75,
                "CH4", 0.0, 0.0, flags, flags, {});
}

// Integral of the line over the whole axis: adaptive quadrature inside +-span
// (in Doppler-normalised units) and the Lorentz wing beyond it in closed form.
double lineIntegral(peak& line, double span) {
    const double x0 = line.getParam(0), dw = line.getParam(2), pw = line.getParam(3);
    const double toX = 0.8325545 / dw;  // x distance to X
    const double Y = 0.8325545 * pw / dw;
    std::vector<double> breaks;
    for (double e : {0.85, 7.4 - Y, 18.1 * Y + 1.65, 24.0 - Y, 146.7 - Y, 1.0, 3.0}) {
        if (e > 0) {
            breaks.push_back(x0 + e / toX);
            breaks.push_back(x0 - e / toX);
        }
    }
    breaks.push_back(x0);
    const double inner =
        integrate([&line](double x) { return line.f(x); }, x0 - span / toX, x0 + span / toX, breaks, 1e-12);
    // Beyond span the profile is N (1/sqrt(pi)) Y / (X^2 + Y^2).
    const double N = 0.4697186 * line.getParam(1) / dw;
    const double tail = 2.0 * N / std::sqrt(kPi) / toX * (kPi / 2 - std::atan(span / Y));
    return inner + tail;
}

}  // namespace

TEST(VoigtLine, IntegralOfLorentzVariantIsExact) {
    // The quadrature of lineIntegral on a profile with a closed-form integral:
    // the Lorentz variant integrates to A times the two rounded constants'
    // factor (0.4697186 / 0.8325545) sqrt(pi) = 1 + 5.0e-8.
    peak line = makeLine(3.0, 2.5e-3, 0.1, 0.05, LINESHAPE_LORENTZ);
    const double factor = 0.4697186 / 0.8325545 * std::sqrt(kPi);
    EXPECT_NEAR(lineIntegral(line, 2000.0) / 2.5e-3, factor, 1e-11);
}

TEST(VoigtLine, IntegratesToItsArea) {
    // CPF12 holds the area to about 1e-7 (5.0e-8 of it is the rounding of the
    // two normalisation constants). HUMDEV's core regions are accurate to a
    // few 1e-5 of the peak, which moves the area by up to about 6e-6 when the
    // Doppler width dominates; that is the accuracy of its coefficients.
    struct Case {
        double dw, pw;
    };
    double worst[2] = {0.0, 0.0};
    for (const Case& c : {Case{0.1, 1e-4}, Case{0.1, 0.001}, Case{0.1, 0.05}, Case{0.1, 0.1}, Case{0.05, 0.5},
                          Case{0.01, 2.0}}) {
        for (lineshape shape : {LINESHAPE_CPF12, LINESHAPE_HUMDEV}) {
            peak line = makeLine(3.0, 2.5e-3, c.dw, c.pw, shape);
            // HUMDEV's region A is exactly the Lorentz wing; CPF12 is integrated
            // far out and joined to the wing there.
            const double Y = 0.8325545 * c.pw / c.dw;
            const double span = shape == LINESHAPE_HUMDEV ? std::max(146.7 - Y, 1e-9) : 5000.0;
            const double rel = std::fabs(lineIntegral(line, span) / 2.5e-3 - 1.0);
            worst[shape] = std::max(worst[shape], rel);
            EXPECT_LT(rel, shape == LINESHAPE_CPF12 ? 1.2e-7 : 1e-5)
                << "shape " << shape << " DW " << c.dw << " PW " << c.pw << ": relative deviation " << rel;
        }
    }
    std::printf("line area, largest relative deviation: CPF12 %.3g, HUMDEV %.3g\n", worst[0], worst[1]);
}

// ---- the per-line fast form against the reference form ----------------------

namespace {

struct KValues {
    double K, L, dKdX, dKdY;
};

KValues referenceAt(double X, double Y) {
    KValues v{};
    vrel::voigt::humdev(X, Y, v.K, v.L, v.dKdX, v.dKdY);
    return v;
}

// Relative difference of one value, 0 when both are the same number.
double relativeDiff(double fast, double ref) {
    if (fast == ref || (std::isnan(fast) && std::isnan(ref))) return 0.0;
    return ref == 0.0 ? HUGE_VAL : std::fabs(fast - ref) / std::fabs(ref);
}

// The points one Y is checked at: the region grid's abscissae and their
// edges, and even runs through every region (so that groups of four points
// of one region occur in each), both signs.
std::vector<double> pinPoints(double y) {
    std::vector<double> xs;
    for (const auto& p : regionGrid())
        if (p.Y == y) xs.push_back(p.X);
    const auto run = [&xs](double lo, double hi, int n) {
        for (int i = 0; i < n; ++i) xs.push_back(lo + (hi - lo) * i / (n - 1));
    };
    run(-(146.7 - y) * 1.3 - 1.0, (146.7 - y) * 1.3 + 1.0, 401);  // A, B and the rest, coarse
    run(-30.0, 30.0, 257);                                         // B to E
    run(0.85, std::max(7.4 - y, 0.9), 64);                         // D (both CPF12 regions for small Y)
    run(-0.849, 0.849, 33);                                        // E
    run(std::max(7.4 - y, 0.0), std::max(24.0 - y, 0.0), 32);      // C
    return xs;
}

}  // namespace

TEST(VoigtFastForm, MatchesTheReferenceFormOverRegionsAToE) {
    std::vector<double> ys;
    for (const auto& p : regionGrid())
        if (ys.empty() || ys.back() != p.Y) ys.push_back(p.Y);
    ys.push_back(0.0);
    using Instructions = vrel::voigt::Humdev::Instructions;
    for (auto form : {Instructions::Best, Instructions::UpToAvx2, Instructions::Portable}) {
        vrel::voigt::Humdev one(form);   // point by point
        vrel::voigt::Humdev line(form);  // a line's points at once
        WorstCase worst;
        long points = 0, identical = 0;
        for (double y : ys) {
            const std::vector<double> xs = pinPoints(y);
            // With unit scales a line's value is K, dx is -dK/dX and dpw dK/dY.
            std::vector<vrel::voigt::LinePoint> linePoints;
            for (double x : xs) linePoints.push_back({x, 0, 0, 0, 0, 0});
            line.evaluateLine({0.0, 1.0, y, 1.0, 1.0, 1.0}, linePoints.data(), static_cast<int>(xs.size()));
            for (std::size_t i = 0; i < xs.size(); ++i) {
                const KValues ref = referenceAt(xs[i], y);
                KValues fast{};
                one.evaluate(xs[i], y, fast.K, fast.L, fast.dKdX, fast.dKdY);
                const vrel::voigt::LinePoint& p = linePoints[i];
                const double e = std::max({relativeDiff(fast.K, ref.K), relativeDiff(fast.L, ref.L),
                                           relativeDiff(fast.dKdX, ref.dKdX), relativeDiff(fast.dKdY, ref.dKdY),
                                           relativeDiff(p.value, ref.K), relativeDiff(-p.dx, ref.dKdX),
                                           relativeDiff(p.dpw, ref.dKdY), relativeDiff(p.da, ref.K)});
                worst.take(e, xs[i], y);
                ++points;
                if (e == 0.0) ++identical;
            }
        }
        const char* name = form == Instructions::Best ? "best" : form == Instructions::UpToAvx2 ? "AVX2" : "portable";
        std::printf("fast HUMDEV (%s): %ld points, %ld identical to the reference; %s\n", name, points, identical,
                    worst.text().c_str());
        EXPECT_LE(worst.err, 1e-14) << name << ": " << worst.text();
    }
}

TEST(VoigtFastForm, LineWithoutWidthsGivesTheSameValueAndSlopes) {
    // Asked without the width derivatives, a line's points keep every other
    // number of the full evaluation, in every region and form.
    using Instructions = vrel::voigt::Humdev::Instructions;
    for (auto form : {Instructions::Best, Instructions::UpToAvx2, Instructions::Portable}) {
        for (double y : {0.0, 0.05, 0.4, 3.0}) {
            const std::vector<double> xs = pinPoints(y);
            std::vector<vrel::voigt::LinePoint> full, lean;
            for (double x : xs) {
                full.push_back({x, 0, 0, 0, 0, 0});
                lean.push_back({x, 0, 0, 0, 0, 0});
            }
            const vrel::voigt::LineScale scale{0.3, 1.7, y, 2.0, 0.8, 0.5};
            vrel::voigt::Humdev(form).evaluateLine(scale, full.data(), static_cast<int>(xs.size()));
            vrel::voigt::Humdev(form).evaluateLine(scale, lean.data(), static_cast<int>(xs.size()), false);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                ASSERT_EQ(full[i].value, lean[i].value) << xs[i] << " " << y;
                ASSERT_EQ(full[i].da, lean[i].da) << xs[i] << " " << y;
                ASSERT_EQ(full[i].dx, lean[i].dx) << xs[i] << " " << y;
            }
        }
    }
}

TEST(VoigtFastForm, RecordedShapesScaleToTheLinesNumbers) {
    // The shapes a line records, scaled at another area, give what the line
    // gives evaluated at that area, in every region and form.
    using Instructions = vrel::voigt::Humdev::Instructions;
    for (auto form : {Instructions::Best, Instructions::UpToAvx2, Instructions::Portable}) {
        for (double y : {0.0, 0.05, 0.4, 3.0}) {
            const std::vector<double> xs = pinPoints(y);
            const int n = static_cast<int>(xs.size());
            std::vector<vrel::voigt::LinePoint> first, again;
            for (double x : xs) first.push_back({x, 0, 0, 0, 0, 0});
            again = first;
            std::vector<double> K(xs.size()), dKdX(xs.size()), dKdY(xs.size());
            const vrel::voigt::ShapeColumns shapes{K.data(), dKdX.data(), dKdY.data()};
            vrel::voigt::Humdev(form).evaluateLine({0.3, 1.7, y, 2.0, 0.8, 0.5}, first.data(), n, true, &shapes);
            const vrel::voigt::LineScale moved{0.3, 1.7, y, 2.6, 0.8, 0.5};
            vrel::voigt::Humdev(form).evaluateLine(moved, again.data(), n);
            std::vector<double> S(xs.size(), 1.0), g(4 * xs.size());
            const int col[4] = {0, 1, 2, 3};
            vrel::voigt::Humdev::scaleColumns(moved, shapes, xs.data(), n, S.data(), g.data(), 4, col);
            int differ = 0;
            for (int i = 0; i < n; ++i) {
                const auto& p = again[i];
                const double* row = g.data() + 4 * i;
                differ += !(S[i] == 1.0 + p.value && row[0] == p.dx && row[1] == p.da && row[2] == p.ddw &&
                            row[3] == p.dpw);
            }
            EXPECT_EQ(differ, 0) << "form " << static_cast<int>(form) << ", Y " << y;
        }
    }
}

TEST(VoigtFastForm, OneObjectFollowsAlternatingY) {
    // One object asked for alternating widths point by point gives what
    // fresh objects give, in every region.
    const std::vector<double> xs = {0.2, 1.2, 5.0, 8.0, 30.0, 200.0};
    vrel::voigt::Humdev shared;
    for (double x : xs) {
        for (double y : {0.05, 0.4, 3.0}) {
            KValues a{}, b{};
            shared.evaluate(x, y, a.K, a.L, a.dKdX, a.dKdY);
            vrel::voigt::Humdev fresh;
            fresh.evaluate(x, y, b.K, b.L, b.dKdX, b.dKdY);
            EXPECT_EQ(a.K, b.K) << x << " " << y;
            EXPECT_EQ(a.L, b.L) << x << " " << y;
            EXPECT_EQ(a.dKdX, b.dKdX) << x << " " << y;
            EXPECT_EQ(a.dKdY, b.dKdY) << x << " " << y;
        }
    }
}
