#include "lines/lineshape.h"

#include <cmath>
#include <cstring>

namespace vrel::voigt {
namespace {

constexpr double RRTPI = 0.5641895835477563;  // 1/sqrt(pi)
constexpr double SQRT_PI = 1.7724538;

// CPF12 abscissae and weights as used by HUMDEV's region D.
constexpr double kT[6] = {0.31424038, 0.94778839, 1.5976826, 2.2795071, 3.020637, 3.8897249};
constexpr double kC[6] = {1.0117281, -0.75197147, 0.012557727, 0.010022008, -0.00024206814, 0.00000050084806};
constexpr double kS[6] = {1.393237, 0.23115241, -0.15535147, 0.0062183662, 0.000091908299, -0.00000062752596};

// The same table held to nine digits, for the stand-alone CPF12.
constexpr double kT9[6] = {0.314240376, 0.947788391, 1.59768264, 2.27950708, 3.02063703, 3.8897249};
constexpr double kC9[6] = {1.01172805, -0.75197147, 0.012557727, 0.0100220082, -0.000242068135, 0.000000500848061};
constexpr double kS9[6] = {1.393237, 0.231152406, -0.155351466, 0.00621836624, 0.0000919082986, -0.000000627525958};

// Region E polynomials in Y, constant term first.
constexpr double kZ0[] = {272.1014, 1280.829, 2802.87, 3764.966, 3447.629, 2256.981, 1074.409, 369.1989, 88.26741, 13.3988, 1};
constexpr double kZ2[] = {211.678, 902.3066, 1758.336, 2037.31, 1549.675, 793.4273, 266.2987, 53.59518, 5};
constexpr double kZ4[] = {78.86585, 308.1852, 497.3014, 479.2576, 269.2916, 80.39278, 10};
constexpr double kZ6[] = {22.03523, 55.02933, 92.75679, 53.59518, 10};
constexpr double kZ8[] = {1.49646, 13.3988, 5};
constexpr double kP0[] = {153.5168, 549.3954, 919.4955, 946.897, 662.8097, 328.2151, 115.3772, 27.93941, 4.264678, 0.3183291};
constexpr double kP2[] = {-34.16955, -1.322256, 124.5975, 189.773, 139.4665, 56.81652, 12.79458, 1.2733163};
constexpr double kP4[] = {2.584042, 10.46332, 24.01655, 29.81482, 12.79568, 1.9099744};
constexpr double kP6[] = {-0.07272979, 0.9377051, 4.266322, 1.273316};
constexpr double kP8[] = {0.0005480304, 0.3183291};
constexpr double kQ1[] = {173.2355, 508.2585, 685.8378, 557.5178, 301.3208, 111.0528, 27.6294, 4.26413, 0.3183291};
constexpr double kQ3[] = {18.97431, 100.7375, 160.4013, 130.8905, 55.8865, 12.79239, 1.273316};
constexpr double kQ5[] = {7.985877, 19.83766, 28.8848, 12.79239, 1.909974};
constexpr double kQ7[] = {0.6276985, 4.26413, 1.273316};

template <std::size_t N>
double poly(const double (&c)[N], double y) {
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) r = r * y + c[i];
    return r;
}

// What the reference form computes from Y: the region bounds and the
// coefficient sets of regions B, C and E.
struct HumdevState {
    double Y = -1.0;  // no call yet: the first call recomputes everything
    double YQ = 1.0;
    double XLIMA = 147.7, XLIMB = 25.0, XLIMC = 8.4, XLIMD = -16.45;  // the bounds for Y = -1
    bool needB = true, needC = true, needE = true;
    // region B
    double a0 = 0, a1 = 0, d0 = 0, d2 = 0, c1 = 0, c2 = 0, be0 = 0, be2 = 0;
    // region C
    double h0 = 0, h2 = 0, h4 = 0, h6 = 0, e0 = 0, e2 = 0, e4 = 0, f1 = 0, f3 = 0, f5 = 0;
    double g0 = 0, g2 = 0, g4 = 0, j0 = 0, j2 = 0, j4 = 0, j6 = 0;
    // region E
    double z0 = 0, z2 = 0, z4 = 0, z6 = 0, z8 = 0, p0 = 0, p2 = 0, p4 = 0, p6 = 0, p8 = 0;
    double q1 = 0, q3 = 0, q5 = 0, q7 = 0;
};

void humdevReference(HumdevState& s, double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    if (Y != s.Y) {
        s.Y = Y;
        s.YQ = Y * Y;
        s.needB = s.needC = s.needE = true;
        s.XLIMA = 146.7 - Y;
        s.XLIMB = 24.0 - Y;
        s.XLIMC = 7.4 - Y;
        s.XLIMD = 18.1 * Y + 1.65;
    }
    const double YQ = s.YQ;
    const double a = std::fabs(X);
    const double XQ = a * a;

    if (a > s.XLIMA) {  // region A: one-point Gauss-Hermite
        const double D = 1.0 / (XQ + YQ);
        const double D1 = D * RRTPI;
        K = D1 * Y;
        L = D1 * X;
        const double D2 = D * D1;
        dKdX = -D2 * 2.0 * Y * X;
        dKdY = D2 * (XQ - YQ);
    } else if (a > s.XLIMB) {  // region B: two-point Gauss-Hermite
        if (s.needB) {
            s.a0 = YQ + 0.5;
            s.a1 = YQ - 0.5;
            s.d0 = s.a0 * s.a0;
            s.d2 = 2.0 * s.a1;
            s.c1 = YQ * (1.0 - s.d2) + 1.5;
            s.c2 = 2.0 * s.a0;
            s.be0 = YQ * (0.25 - YQ * (YQ + 0.5)) + 0.125;
            s.be2 = YQ * (YQ + 5.0) + 0.25;
            s.needB = false;
        }
        const double D = 1.0 / ((s.d2 + XQ) * XQ + s.d0);
        const double D1 = D * RRTPI;
        K = (s.a0 + XQ) * D1 * Y;
        L = (s.a1 + XQ) * D1 * X;
        const double D2 = D * D1;
        dKdX = (s.c1 - (s.c2 + XQ) * 2.0 * XQ) * D2 * X * Y;
        dKdY = (s.be0 - XQ * (s.be2 - XQ * (s.a1 + XQ))) * D2;
    } else if (a > s.XLIMC) {  // region C: Humlicek W4 region II
        if (s.needC) {
            s.h0 = YQ * (YQ * (YQ * (YQ + 6.0) + 10.5) + 4.5) + 0.5625;
            s.h2 = YQ * (YQ * (4.0 * YQ + 6.0) + 9.0) - 4.5;
            s.h4 = 10.5 - YQ * (6.0 - 6.0 * YQ);
            s.h6 = 4.0 * YQ - 6.0;
            s.e0 = Y * (YQ * (YQ * (YQ + 5.5) + 8.25) + 1.875);
            s.e2 = Y * (YQ * (3.0 * YQ + 1.0) + 5.25);
            s.e4 = 0.75 * Y * s.h6;
            s.f1 = YQ * (YQ * (YQ + 4.5) + 5.25) - 1.875;
            s.f3 = 8.25 - YQ * (1.0 - 3.0 * YQ);
            s.f5 = 3.0 * YQ - 5.5;
            s.g0 = YQ * (YQ * (7.0 * YQ + 27.5) + 24.25) + 1.875;
            s.g2 = YQ * (15.0 * YQ + 3.0) + 5.25;
            s.g4 = 9.0 * YQ - 4.5;
            s.j0 = Y * (YQ * (YQ * (8.0 * YQ + 36.0) + 42.0) + 9.0);
            s.j2 = Y * (YQ * (24.0 * YQ + 24.0) + 18.0);
            s.j4 = Y * (24.0 * YQ - 12.0);
            s.j6 = 8.0 * Y;
            s.needC = false;
        }
        const double D = 1.0 / (s.h0 + XQ * (s.h2 + XQ * (s.h4 + XQ * (s.h6 + XQ))));
        const double P = s.e0 + XQ * (s.e2 + XQ * (s.e4 + XQ * Y));
        K = RRTPI * D * P;
        L = RRTPI * D * X * (s.f1 + XQ * (s.f3 + XQ * (s.f5 + XQ)));
        dKdY = RRTPI * D *
               ((s.g0 + XQ * (s.g2 + XQ * (s.g4 + XQ))) - D * P * (s.j0 + XQ * (s.j2 + XQ * (s.j4 + XQ * s.j6))));
        dKdX = 2.0 * (Y * L - X * K);
    } else if (a >= 0.85) {  // region D: CPF12
        const double YP0 = Y + 1.5;
        const double YP0Q = YP0 * YP0;
        const bool regionI = a <= s.XLIMD;
        double sumL = 0.0, sumK = 0.0, sumdKdY = 0.0;
        const double YF = Y + 3.0;
        for (int j = 0; j < 6; ++j) {
            const double MT = X - kT[j];
            const double MQ = MT * MT;
            const double MF = 1.0 / (MQ + YP0Q);
            const double XM = MF * MT;
            const double YM = MF * YP0;
            const double PT = X + kT[j];
            const double PQ = PT * PT;
            const double PF = 1.0 / (PQ + YP0Q);
            const double XP = PF * PT;
            const double YP = PF * YP0;
            sumL += kC[j] * (XM + XP) + kS[j] * (YM - YP);
            if (regionI) {
                sumK += kC[j] * (YM + YP) - kS[j] * (XM - XP);
                sumdKdY += kC[j] * (MF + PF - 2.0 * YP0Q * (MF * MF + PF * PF)) +
                           2.0 * YP0 * kS[j] * (MT * MF * MF - PT * PF * PF);
            } else {
                sumK += (kC[j] * (MQ * MF - 1.5 * YM) + kS[j] * YF * XM) / (MQ + 2.25) +
                        (kC[j] * (PQ * PF - 1.5 * YP) - kS[j] * YF * XP) / (PQ + 2.25);
            }
        }
        L = sumL;
        if (regionI) {
            K = sumK;
            dKdY = sumdKdY;
        } else {
            K = std::exp(-XQ) + Y * sumK;
            dKdY = 2.0 * (X * L + Y * K - RRTPI);
        }
        dKdX = 2.0 * (Y * L - X * K);
    } else {  // region E: Humlicek W4 region III
        if (s.needE) {
            s.z0 = poly(kZ0, Y);
            s.z2 = poly(kZ2, Y);
            s.z4 = poly(kZ4, Y);
            s.z6 = poly(kZ6, Y);
            s.z8 = poly(kZ8, Y);
            s.p0 = poly(kP0, Y);
            s.p2 = poly(kP2, Y);
            s.p4 = poly(kP4, Y);
            s.p6 = poly(kP6, Y);
            s.p8 = poly(kP8, Y);
            s.q1 = poly(kQ1, Y);
            s.q3 = poly(kQ3, Y);
            s.q5 = poly(kQ5, Y);
            s.q7 = poly(kQ7, Y);
            s.needE = false;
        }
        const double D = 1.0 / (s.z0 + XQ * (s.z2 + XQ * (s.z4 + XQ * (s.z6 + XQ * (s.z8 + XQ)))));
        K = SQRT_PI * D * (s.p0 + XQ * (s.p2 + XQ * (s.p4 + XQ * (s.p6 + XQ * s.p8))));
        L = SQRT_PI * D * X * (s.q1 + XQ * (s.q3 + XQ * (s.q5 + XQ * (s.q7 + XQ * 0.3183291))));
        dKdY = 2.0 * (X * L + Y * K - RRTPI);
        dKdX = 2.0 * (Y * L - X * K);
    }
}

// ---- region D as vectors --------------------------------------------------
//
// The twelve abscissae X - T_j and X + T_j (written X - (-T_j), which rounds
// the same) in three groups of four: j = 0..3 minus, j = 0..3 plus, and
// (4, 5 minus, 4, 5 plus). Each lane does the reference's operations in the
// reference's order; the six terms of each sum are then added in the order
// j = 0..5, so the results are the reference's to the bit.

using Vec4 = double __attribute__((vector_size(32)));

constexpr Vec4 kPoleMinus = {kT[0], kT[1], kT[2], kT[3]};
constexpr Vec4 kPolePlus = {-kT[0], -kT[1], -kT[2], -kT[3]};
constexpr Vec4 kPole45 = {kT[4], kT[5], -kT[4], -kT[5]};
constexpr Vec4 kC03 = {kC[0], kC[1], kC[2], kC[3]};
constexpr Vec4 kS03 = {kS[0], kS[1], kS[2], kS[3]};
constexpr Vec4 kC45 = {kC[4], kC[5], kC[4], kC[5]};
constexpr Vec4 kS45 = {kS[4], kS[5], kS[4], kS[5]};

// The per-line values region D needs besides X.
struct RegionDInput {
    double X, yp0, yp0q, twoYp0q;
    const double* twoYp0S;  // 2 (Y + 1.5) S_j, j = 0..5
    const double* sYf;      // S_j (Y + 3), j = 0..5
    bool regionI;
};

// The three sums of region D: L, and K and dK/dY of CPF12 region I, or the
// Y-scaled sum of K of region II (dKdY then unused).
struct RegionDSums {
    double L, K, dKdY;
};

// Vector code is inlined into the function of its instruction set.
#define VREL_ALWAYS_INLINE inline __attribute__((always_inline))

#define VREL_SPLAT(v) (Vec4{(v), (v), (v), (v)})

VREL_ALWAYS_INLINE RegionDSums regionDSums(const RegionDInput& in) {
    const Vec4 x = VREL_SPLAT(in.X);
    const Vec4 yp0 = VREL_SPLAT(in.yp0);
    const Vec4 yp0q = VREL_SPLAT(in.yp0q);
    const Vec4 one = VREL_SPLAT(1.0);

    const Vec4 tM = x - kPoleMinus, tP = x - kPolePlus, t45 = x - kPole45;
    const Vec4 qM = tM * tM, qP = tP * tP, q45 = t45 * t45;
    const Vec4 fM = one / (qM + yp0q), fP = one / (qP + yp0q), f45 = one / (q45 + yp0q);
    const Vec4 xmM = fM * tM, xmP = fP * tP, xm45 = f45 * t45;
    const Vec4 ymM = fM * yp0, ymP = fP * yp0, ym45 = f45 * yp0;
    // Group 45 against itself with its halves swapped: lanes 0 and 1 pair
    // j = 4, 5 minus with j = 4, 5 plus.
    const Vec4 xm45s = __builtin_shufflevector(xm45, xm45, 2, 3, 0, 1);
    const Vec4 ym45s = __builtin_shufflevector(ym45, ym45, 2, 3, 0, 1);

    const Vec4 l03 = kC03 * (xmM + xmP) + kS03 * (ymM - ymP);
    const Vec4 l45 = kC45 * (xm45 + xm45s) + kS45 * (ym45 - ym45s);
    RegionDSums out{};
    out.L = ((((((0.0 + l03[0]) + l03[1]) + l03[2]) + l03[3]) + l45[0]) + l45[1]);

    if (in.regionI) {
        const Vec4 f45s = __builtin_shufflevector(f45, f45, 2, 3, 0, 1);
        const Vec4 twoYp0q = VREL_SPLAT(in.twoYp0q);
        const Vec4 tS03 = {in.twoYp0S[0], in.twoYp0S[1], in.twoYp0S[2], in.twoYp0S[3]};
        const Vec4 tS45 = {in.twoYp0S[4], in.twoYp0S[5], in.twoYp0S[4], in.twoYp0S[5]};
        const Vec4 k03 = kC03 * (ymM + ymP) - kS03 * (xmM - xmP);
        const Vec4 k45 = kC45 * (ym45 + ym45s) - kS45 * (xm45 - xm45s);
        const Vec4 d03 = kC03 * (fM + fP - twoYp0q * (fM * fM + fP * fP)) + tS03 * (xmM * fM - xmP * fP);
        const Vec4 d45 = kC45 * (f45 + f45s - twoYp0q * (f45 * f45 + f45s * f45s)) + tS45 * (xm45 * f45 - xm45s * f45s);
        out.K = ((((((0.0 + k03[0]) + k03[1]) + k03[2]) + k03[3]) + k45[0]) + k45[1]);
        out.dKdY = ((((((0.0 + d03[0]) + d03[1]) + d03[2]) + d03[3]) + d45[0]) + d45[1]);
    } else {
        const Vec4 c225 = VREL_SPLAT(2.25);
        const Vec4 c15 = VREL_SPLAT(1.5);
        const Vec4 sYf03 = {in.sYf[0], in.sYf[1], in.sYf[2], in.sYf[3]};
        // The plus terms subtract S_j (Y + 3) XP: adding the negated product
        // rounds the same.
        const Vec4 sYf45 = {in.sYf[4], in.sYf[5], -in.sYf[4], -in.sYf[5]};
        const Vec4 wM = (kC03 * (qM * fM - c15 * ymM) + sYf03 * xmM) / (qM + c225);
        const Vec4 wP = (kC03 * (qP * fP - c15 * ymP) - sYf03 * xmP) / (qP + c225);
        const Vec4 w45 = (kC45 * (q45 * f45 - c15 * ym45) + sYf45 * xm45) / (q45 + c225);
        const Vec4 w45s = __builtin_shufflevector(w45, w45, 2, 3, 0, 1);
        const Vec4 k03 = wM + wP;
        const Vec4 k45 = w45 + w45s;
        out.K = ((((((0.0 + k03[0]) + k03[1]) + k03[2]) + k03[3]) + k45[0]) + k45[1]);
    }
    return out;
}

RegionDSums regionDGeneric(const RegionDInput& in) { return regionDSums(in); }

#if defined(__x86_64__)
#define VREL_REGION_D_AVX2 1
__attribute__((target("avx2"))) RegionDSums regionDAvx2(const RegionDInput& in) { return regionDSums(in); }
#endif

// ---- groups of four points --------------------------------------------------
//
// Each lane is one point and runs the reference's operations of its region
// in the reference's order, so every lane gives the reference's results to
// the bit. All four points of a group lie in the same region.

enum GroupRegion { kGroupNone = 0, kGroupDI = 1, kGroupDII = 2, kGroupC = 3, kGroupE = 4 };

struct GroupOut {
    Vec4 K, dKdX, dKdY;
};

template <bool RegionI>
VREL_ALWAYS_INLINE GroupOut regionDGroup(const HumdevCoefficients& c, Vec4 X) {
    const Vec4 yp0 = VREL_SPLAT(c.yp0);
    const Vec4 yp0q = VREL_SPLAT(c.yp0q);
    const Vec4 one = VREL_SPLAT(1.0);
    Vec4 sumL = VREL_SPLAT(0.0), sumK = VREL_SPLAT(0.0), sumdKdY = VREL_SPLAT(0.0);
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) {
        const Vec4 Cj = VREL_SPLAT(kC[j]);
        const Vec4 Sj = VREL_SPLAT(kS[j]);
        const Vec4 MT = X - VREL_SPLAT(kT[j]);
        const Vec4 MQ = MT * MT;
        const Vec4 MF = one / (MQ + yp0q);
        const Vec4 XM = MF * MT;
        const Vec4 YM = MF * yp0;
        const Vec4 PT = X + VREL_SPLAT(kT[j]);
        const Vec4 PQ = PT * PT;
        const Vec4 PF = one / (PQ + yp0q);
        const Vec4 XP = PF * PT;
        const Vec4 YP = PF * yp0;
        sumL += Cj * (XM + XP) + Sj * (YM - YP);
        if constexpr (RegionI) {
            sumK += Cj * (YM + YP) - Sj * (XM - XP);
            sumdKdY += Cj * (MF + PF - VREL_SPLAT(c.twoYp0q) * (MF * MF + PF * PF)) +
                       VREL_SPLAT(c.twoYp0S[j]) * (MT * MF * MF - PT * PF * PF);
        } else {
            const Vec4 sYf = VREL_SPLAT(c.sYf[j]);
            const Vec4 c225 = VREL_SPLAT(2.25);
            const Vec4 c15 = VREL_SPLAT(1.5);
            sumK += (Cj * (MQ * MF - c15 * YM) + sYf * XM) / (MQ + c225) +
                    (Cj * (PQ * PF - c15 * YP) - sYf * XP) / (PQ + c225);
        }
    }
    const Vec4 Y = VREL_SPLAT(c.Y);
    GroupOut out;
    if constexpr (RegionI) {
        out.K = sumK;
        out.dKdY = sumdKdY;
    } else {
        Vec4 gauss;
        for (int i = 0; i < 4; ++i) gauss[i] = std::exp(-(X[i] * X[i]));
        out.K = gauss + Y * sumK;
        out.dKdY = VREL_SPLAT(2.0) * (X * sumL + Y * out.K - VREL_SPLAT(RRTPI));
    }
    out.dKdX = VREL_SPLAT(2.0) * (Y * sumL - X * out.K);
    return out;
}

VREL_ALWAYS_INLINE GroupOut regionCGroup(const HumdevCoefficients& c, Vec4 X) {
    const Vec4 Y = VREL_SPLAT(c.Y);
    const Vec4 XQ = X * X;
    const Vec4 rrtpi = VREL_SPLAT(RRTPI);
    const Vec4 D = VREL_SPLAT(1.0) /
                   (VREL_SPLAT(c.h0) + XQ * (VREL_SPLAT(c.h2) + XQ * (VREL_SPLAT(c.h4) + XQ * (VREL_SPLAT(c.h6) + XQ))));
    const Vec4 P = VREL_SPLAT(c.e0) + XQ * (VREL_SPLAT(c.e2) + XQ * (VREL_SPLAT(c.e4) + XQ * Y));
    GroupOut out;
    out.K = rrtpi * D * P;
    const Vec4 L = rrtpi * D * X * (VREL_SPLAT(c.f1) + XQ * (VREL_SPLAT(c.f3) + XQ * (VREL_SPLAT(c.f5) + XQ)));
    out.dKdY = rrtpi * D *
               ((VREL_SPLAT(c.g0) + XQ * (VREL_SPLAT(c.g2) + XQ * (VREL_SPLAT(c.g4) + XQ))) -
                D * P * (VREL_SPLAT(c.j0) + XQ * (VREL_SPLAT(c.j2) + XQ * (VREL_SPLAT(c.j4) + XQ * VREL_SPLAT(c.j6)))));
    out.dKdX = VREL_SPLAT(2.0) * (Y * L - X * out.K);
    return out;
}

VREL_ALWAYS_INLINE GroupOut regionEGroup(const HumdevCoefficients& c, Vec4 X) {
    const Vec4 Y = VREL_SPLAT(c.Y);
    const Vec4 XQ = X * X;
    const Vec4 sqrtPi = VREL_SPLAT(SQRT_PI);
    const Vec4 D = VREL_SPLAT(1.0) /
                   (VREL_SPLAT(c.z0) +
                    XQ * (VREL_SPLAT(c.z2) + XQ * (VREL_SPLAT(c.z4) + XQ * (VREL_SPLAT(c.z6) + XQ * (VREL_SPLAT(c.z8) + XQ)))));
    GroupOut out;
    out.K = sqrtPi * D *
            (VREL_SPLAT(c.p0) +
             XQ * (VREL_SPLAT(c.p2) + XQ * (VREL_SPLAT(c.p4) + XQ * (VREL_SPLAT(c.p6) + XQ * VREL_SPLAT(c.p8)))));
    const Vec4 L = sqrtPi * D * X *
                   (VREL_SPLAT(c.q1) +
                    XQ * (VREL_SPLAT(c.q3) + XQ * (VREL_SPLAT(c.q5) + XQ * (VREL_SPLAT(c.q7) + XQ * VREL_SPLAT(0.3183291)))));
    out.dKdY = VREL_SPLAT(2.0) * (X * L + Y * out.K - VREL_SPLAT(RRTPI));
    out.dKdX = VREL_SPLAT(2.0) * (Y * L - X * out.K);
    return out;
}

VREL_ALWAYS_INLINE void groupOfFour(const HumdevCoefficients& c, int region, const double* Xp, double* K,
                                    double* dKdX, double* dKdY) {
    Vec4 X;
    std::memcpy(&X, Xp, sizeof X);
    GroupOut out;
    switch (region) {
        case kGroupDI: out = regionDGroup<true>(c, X); break;
        case kGroupDII: out = regionDGroup<false>(c, X); break;
        case kGroupC: out = regionCGroup(c, X); break;
        default: out = regionEGroup(c, X); break;
    }
    std::memcpy(K, &out.K, sizeof out.K);
    std::memcpy(dKdX, &out.dKdX, sizeof out.dKdX);
    std::memcpy(dKdY, &out.dKdY, sizeof out.dKdY);
}

void groupOfFourPortable(const HumdevCoefficients& c, int region, const double* X, double* K, double* dKdX,
                         double* dKdY) {
    groupOfFour(c, region, X, K, dKdX, dKdY);
}

#ifdef VREL_REGION_D_AVX2
__attribute__((target("avx2"))) void groupOfFourAvx2(const HumdevCoefficients& c, int region, const double* X,
                                                     double* K, double* dKdX, double* dKdY) {
    groupOfFour(c, region, X, K, dKdX, dKdY);
}
#endif

}  // namespace

// ---- Humdev ------------------------------------------------------------------

Humdev::Humdev(Instructions instructions) {
#ifdef VREL_REGION_D_AVX2
    if (instructions == Instructions::Best) {
        __builtin_cpu_init();
        avx2_ = __builtin_cpu_supports("avx2");
    }
#else
    (void)instructions;
#endif
}

void Humdev::setY_(double Y) {
    c_.Y = Y;
    c_.YQ = Y * Y;
    needB_ = needC_ = needE_ = true;
    c_.xlimA = 146.7 - Y;
    c_.xlimB = 24.0 - Y;
    c_.xlimC = 7.4 - Y;
    c_.xlimD = 18.1 * Y + 1.65;
    c_.yp0 = Y + 1.5;
    c_.yp0q = c_.yp0 * c_.yp0;
    c_.twoYp0q = 2.0 * c_.yp0q;
    c_.yf = Y + 3.0;
    for (int j = 0; j < 6; ++j) {
        c_.twoYp0S[j] = 2.0 * c_.yp0 * kS[j];
        c_.sYf[j] = kS[j] * c_.yf;
    }
}

void Humdev::coefficientsB_() {
    const double YQ = c_.YQ;
    c_.a0 = YQ + 0.5;
    c_.a1 = YQ - 0.5;
    c_.d0 = c_.a0 * c_.a0;
    c_.d2 = 2.0 * c_.a1;
    c_.c1 = YQ * (1.0 - c_.d2) + 1.5;
    c_.c2 = 2.0 * c_.a0;
    c_.be0 = YQ * (0.25 - YQ * (YQ + 0.5)) + 0.125;
    c_.be2 = YQ * (YQ + 5.0) + 0.25;
    needB_ = false;
}

void Humdev::coefficientsC_() {
    const double Y = c_.Y, YQ = c_.YQ;
    c_.h0 = YQ * (YQ * (YQ * (YQ + 6.0) + 10.5) + 4.5) + 0.5625;
    c_.h2 = YQ * (YQ * (4.0 * YQ + 6.0) + 9.0) - 4.5;
    c_.h4 = 10.5 - YQ * (6.0 - 6.0 * YQ);
    c_.h6 = 4.0 * YQ - 6.0;
    c_.e0 = Y * (YQ * (YQ * (YQ + 5.5) + 8.25) + 1.875);
    c_.e2 = Y * (YQ * (3.0 * YQ + 1.0) + 5.25);
    c_.e4 = 0.75 * Y * c_.h6;
    c_.f1 = YQ * (YQ * (YQ + 4.5) + 5.25) - 1.875;
    c_.f3 = 8.25 - YQ * (1.0 - 3.0 * YQ);
    c_.f5 = 3.0 * YQ - 5.5;
    c_.g0 = YQ * (YQ * (7.0 * YQ + 27.5) + 24.25) + 1.875;
    c_.g2 = YQ * (15.0 * YQ + 3.0) + 5.25;
    c_.g4 = 9.0 * YQ - 4.5;
    c_.j0 = Y * (YQ * (YQ * (8.0 * YQ + 36.0) + 42.0) + 9.0);
    c_.j2 = Y * (YQ * (24.0 * YQ + 24.0) + 18.0);
    c_.j4 = Y * (24.0 * YQ - 12.0);
    c_.j6 = 8.0 * Y;
    needC_ = false;
}

void Humdev::coefficientsE_() {
    const double Y = c_.Y;
    c_.z0 = poly(kZ0, Y);
    c_.z2 = poly(kZ2, Y);
    c_.z4 = poly(kZ4, Y);
    c_.z6 = poly(kZ6, Y);
    c_.z8 = poly(kZ8, Y);
    c_.p0 = poly(kP0, Y);
    c_.p2 = poly(kP2, Y);
    c_.p4 = poly(kP4, Y);
    c_.p6 = poly(kP6, Y);
    c_.p8 = poly(kP8, Y);
    c_.q1 = poly(kQ1, Y);
    c_.q3 = poly(kQ3, Y);
    c_.q5 = poly(kQ5, Y);
    c_.q7 = poly(kQ7, Y);
    needE_ = false;
}

void Humdev::evaluate(double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    if (Y != c_.Y) setY_(Y);
    const double YQ = c_.YQ;
    const double a = std::fabs(X);
    const double XQ = a * a;

    if (a > c_.xlimA) {  // region A: one-point Gauss-Hermite
        const double D = 1.0 / (XQ + YQ);
        const double D1 = D * RRTPI;
        K = D1 * Y;
        L = D1 * X;
        const double D2 = D * D1;
        dKdX = -D2 * 2.0 * Y * X;
        dKdY = D2 * (XQ - YQ);
    } else if (a > c_.xlimB) {  // region B: two-point Gauss-Hermite
        if (needB_) coefficientsB_();
        const double D = 1.0 / ((c_.d2 + XQ) * XQ + c_.d0);
        const double D1 = D * RRTPI;
        K = (c_.a0 + XQ) * D1 * Y;
        L = (c_.a1 + XQ) * D1 * X;
        const double D2 = D * D1;
        dKdX = (c_.c1 - (c_.c2 + XQ) * 2.0 * XQ) * D2 * X * Y;
        dKdY = (c_.be0 - XQ * (c_.be2 - XQ * (c_.a1 + XQ))) * D2;
    } else if (a > c_.xlimC) {  // region C: Humlicek W4 region II
        if (needC_) coefficientsC_();
        const double D = 1.0 / (c_.h0 + XQ * (c_.h2 + XQ * (c_.h4 + XQ * (c_.h6 + XQ))));
        const double P = c_.e0 + XQ * (c_.e2 + XQ * (c_.e4 + XQ * Y));
        K = RRTPI * D * P;
        L = RRTPI * D * X * (c_.f1 + XQ * (c_.f3 + XQ * (c_.f5 + XQ)));
        dKdY = RRTPI * D * ((c_.g0 + XQ * (c_.g2 + XQ * (c_.g4 + XQ))) - D * P * (c_.j0 + XQ * (c_.j2 + XQ * (c_.j4 + XQ * c_.j6))));
        dKdX = 2.0 * (Y * L - X * K);
    } else if (a >= 0.85) {  // region D: CPF12
        const RegionDInput in{X, c_.yp0, c_.yp0q, c_.twoYp0q, c_.twoYp0S, c_.sYf, a <= c_.xlimD};
#ifdef VREL_REGION_D_AVX2
        const RegionDSums sums = avx2_ ? regionDAvx2(in) : regionDGeneric(in);
#else
        const RegionDSums sums = regionDGeneric(in);
#endif
        L = sums.L;
        if (in.regionI) {
            K = sums.K;
            dKdY = sums.dKdY;
        } else {
            K = std::exp(-XQ) + Y * sums.K;
            dKdY = 2.0 * (X * L + Y * K - RRTPI);
        }
        dKdX = 2.0 * (Y * L - X * K);
    } else {  // region E: Humlicek W4 region III
        if (needE_) coefficientsE_();
        const double D = 1.0 / (c_.z0 + XQ * (c_.z2 + XQ * (c_.z4 + XQ * (c_.z6 + XQ * (c_.z8 + XQ)))));
        K = SQRT_PI * D * (c_.p0 + XQ * (c_.p2 + XQ * (c_.p4 + XQ * (c_.p6 + XQ * c_.p8))));
        L = SQRT_PI * D * X * (c_.q1 + XQ * (c_.q3 + XQ * (c_.q5 + XQ * (c_.q7 + XQ * 0.3183291))));
        dKdY = 2.0 * (X * L + Y * K - RRTPI);
        dKdX = 2.0 * (Y * L - X * K);
    }
}

void Humdev::evaluateMany(const double* X, int n, double Y, double* K, double* dKdX, double* dKdY) {
    if (Y != c_.Y) setY_(Y);
    if (needC_) coefficientsC_();
    if (needE_) coefficientsE_();
    // The region of a point as evaluate chooses it; A, B and NaN go point by
    // point.
    const auto regionOf = [this](double x) {
        const double a = std::fabs(x);
        if (a > c_.xlimA || a > c_.xlimB || std::isnan(a)) return kGroupNone;
        if (a > c_.xlimC) return kGroupC;
        if (a >= 0.85) return a <= c_.xlimD ? kGroupDI : kGroupDII;
        return kGroupE;
    };
    int i = 0;
    double L = 0.0;
    while (i < n) {
        if (i + 4 <= n) {
            const int r = regionOf(X[i]);
            if (r != kGroupNone && regionOf(X[i + 1]) == r && regionOf(X[i + 2]) == r && regionOf(X[i + 3]) == r) {
#ifdef VREL_REGION_D_AVX2
                if (avx2_)
                    groupOfFourAvx2(c_, r, X + i, K + i, dKdX + i, dKdY + i);
                else
                    groupOfFourPortable(c_, r, X + i, K + i, dKdX + i, dKdY + i);
#else
                groupOfFourPortable(c_, r, X + i, K + i, dKdX + i, dKdY + i);
#endif
                i += 4;
                continue;
            }
        }
        evaluate(X[i], Y, K[i], L, dKdX[i], dKdY[i]);
        ++i;
    }
}

void humdev(double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    HumdevState state;
    humdevReference(state, X, Y, K, L, dKdX, dKdY);
}

void cpf12(double X, double Y, double& K, double& L) {
    const double YP0 = Y + 1.5;
    const double YP0Q = YP0 * YP0;
    const double a = std::fabs(X);
    const bool regionI = Y > 0.85 || a < 18.1 * Y + 1.65;
    double sumK = 0.0, sumL = 0.0;
    for (int j = 0; j < 6; ++j) {
        const double MT = X - kT9[j];
        const double MQ = MT * MT;
        const double MF = 1.0 / (MQ + YP0Q);
        const double XM = MF * MT;
        const double YM = MF * YP0;
        const double PT = X + kT9[j];
        const double PQ = PT * PT;
        const double PF = 1.0 / (PQ + YP0Q);
        const double XP = PF * PT;
        const double YP = PF * YP0;
        sumL += kC9[j] * (XM + XP) + kS9[j] * (YM - YP);
        if (regionI) {
            sumK += kC9[j] * (YM + YP) - kS9[j] * (XM - XP);
        } else {
            sumK += Y * (kC9[j] * (MQ * MF - 1.5 * YM) + kS9[j] * (Y + 3.0) * XM) / (MQ + 2.25) +
                    Y * (kC9[j] * (PQ * PF - 1.5 * YP) - kS9[j] * (Y + 3.0) * XP) / (PQ + 2.25);
        }
    }
    K = regionI ? sumK : (a < 12.0 ? std::exp(-X * X) : 0.0) + sumK;
    L = sumL;
}

double fourLorentz(double X, double Y) {
    static constexpr double A[4] = {-1.2150, -1.3509, -1.2150, -1.3509};
    static constexpr double B[4] = {1.2359, 0.3786, -1.2359, -0.3786};
    static constexpr double C[4] = {-0.3085, 0.5906, -0.3085, 0.5906};
    static constexpr double D[4] = {0.0210, -1.1858, -0.0210, 1.1858};
    double K = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double dy = Y - A[i];
        const double dx = X - B[i];
        K += (C[i] * dy + D[i] * dx) / (dy * dy + dx * dx);
    }
    return K;
}

double lorentzVariant(double X, double Y) {
    if (Y <= 1e-6) return std::fabs(X) <= 1e-6 ? 1.0 : 0.0;
    const double q = X / Y;
    return RRTPI / (Y * (1.0 + q * q));
}

}  // namespace vrel::voigt
