/*
 * Computes the line-shape function K, its companion L and the derivatives dK/dX and dK/dY in five
 * regions of |X| whose bounds move with Y. humdevReference is the scalar form with its own per-Y
 * cache. Humdev does the same work with its bounds and coefficient sets held in c_, filling each
 * set on first need after Y changes. evaluateLine sends groups of points that share a region
 * through vector forms chosen at run time by instruction set, and other points through evaluate.
 * scaleColumns turns stored shape columns into model and gradient columns.
 */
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

// Evaluates by Horner's rule from the highest coefficient down, so c[0] is the constant term: kZ8
// at Y = 1 gives (5·1 + 13.3988)·1 + 1.49646 = 19.89526. N comes from the array type, so each
// table must be passed as an array, not a pointer.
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
    // All three sets start stale, so the first call that lands in region B, C or E fills that set;
    // regions A and D use no stored set.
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

// Returns all four results through the references. The bounds and the B, C and E sets depend on Y
// alone, so they are kept in s. A new Y recomputes the bounds at once and marks the sets stale,
// and each set is filled the first time a point falls in its region.
void humdevReference(HumdevState& s, double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    if (Y != s.Y) {
        s.Y = Y;
        s.YQ = Y * Y;
        s.needB = s.needC = s.needE = true;
        // For Y = 1 the bounds are XLIMA 145.7, XLIMB 23, XLIMC 6.4 and XLIMD 19.75, so |X| = 10
        // falls in region C and |X| = 2 in region D.
        s.XLIMA = 146.7 - Y;
        s.XLIMB = 24.0 - Y;
        s.XLIMC = 7.4 - Y;
        s.XLIMD = 18.1 * Y + 1.65;
    }
    const double YQ = s.YQ;
    // Regions are tested from the outermost inwards on |X|; XQ is taken from |X|, and the sign
    // enters the formulas only through X itself.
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
        // D is the reciprocal of the quartic (XQ + d2) XQ + d0; D1 and D2 fold in RRTPI, so K, L
        // and both derivatives share one division.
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
        // dK/dX is taken from K and L through 2 (Y L - X K) rather than from its own polynomial,
        // as in regions D and E.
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
            // Region II adds exp(-X²) to Y times the summed correction; dK/dY then follows from X,
            // Y, K and L.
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
        // Region E reuses its fourteen Y polynomials: D is the reciprocal of a degree-ten
        // polynomial in |X|, and K and L are rational in XQ.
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

// The plus poles hold -T_j, so the single subtraction x - pole gives X - T_j in one group and X +
// T_j in the other.
constexpr Vec4 kPoleMinus = {kT[0], kT[1], kT[2], kT[3]};
constexpr Vec4 kPolePlus = {-kT[0], -kT[1], -kT[2], -kT[3]};
// Lanes 0 and 1 hold j = 4 and 5 as minus poles, lanes 2 and 3 the same j as plus poles; kC45 and
// kS45 repeat the weights to match.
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

// Adds the minus and plus terms of each j lane by lane. Lanes 0..3 of the 03 groups hold the terms
// for j = 0..3, and lanes 0 and 1 of the 45 groups hold j = 4 and 5; lanes 2 and 3 of the 45
// groups repeat those pairs and are never read.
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
    // The chain starts at 0.0 and adds strictly left to right because the scalar loop starts its
    // sum at 0.0 and adds j = 0..5 in turn; regrouping these additions would change the rounding.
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
        // Each region-II term is divided by (q + 2.25); the plus group subtracts the S term, which
        // the 45 group gets from its negated lanes 2 and 3.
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

// Both wrappers inline the same body. regionDAvx2 is compiled for AVX2, so it may be called only
// after the CPU was found to have it, which the Humdev constructor checks.
RegionDSums regionDGeneric(const RegionDInput& in) { return regionDSums(in); }

#if defined(__x86_64__)
#define VREL_X86_VECTOR_FORMS 1
__attribute__((target("avx2"))) RegionDSums regionDAvx2(const RegionDInput& in) { return regionDSums(in); }
#endif

// ---- groups of points -------------------------------------------------------
//
// evaluateLine takes the points of a line in groups (four with AVX2 or the
// portable instructions, eight with AVX-512). Each lane is one point and runs
// the reference's operations of its region in the reference's order, so
// every lane gives the reference's results to the bit. All points of a group
// lie in the same region.
//
// These functions are always inlined into the function of one instruction
// set, so their vector arguments never cross a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

using Vec8 = double __attribute__((vector_size(64)));

// Region tags of a group; kGroupNone marks a NaN point, which never lets its group take a vector
// path.
enum GroupRegion { kGroupNone = 0, kGroupDI = 1, kGroupDII = 2, kGroupC = 3, kGroupE = 4, kGroupA = 5, kGroupB = 6 };

// The lane count follows from the vector width: 4 for Vec4 (32 bytes), 8 for Vec8 (64 bytes).
template <class V>
constexpr int kLanes = sizeof(V) / sizeof(double);

template <class V>
VREL_ALWAYS_INLINE V splat(double v) {
    V r;
    for (int i = 0; i < kLanes<V>; ++i) r[i] = v;
    return r;
}

template <class V>
struct GroupOut {
    V K, dKdX, dKdY;
};

// RegionI picks the CPF12 branch at compile time, and Widths decides whether dK/dY is formed. With
// Widths false, out.dKdY is not set, and lineInGroups reads it only when Widths is true.
template <class V, bool RegionI, bool Widths>
VREL_ALWAYS_INLINE GroupOut<V> regionDGroup(const HumdevCoefficients& c, V X) {
    const V yp0 = splat<V>(c.yp0);
    const V yp0q = splat<V>(c.yp0q);
    const V one = splat<V>(1.0);
    V sumL = splat<V>(0.0), sumK = splat<V>(0.0), sumdKdY = splat<V>(0.0);
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) {
        const V Cj = splat<V>(kC[j]);
        const V Sj = splat<V>(kS[j]);
        const V MT = X - splat<V>(kT[j]);
        const V MQ = MT * MT;
        const V MF = one / (MQ + yp0q);
        const V XM = MF * MT;
        const V YM = MF * yp0;
        const V PT = X + splat<V>(kT[j]);
        const V PQ = PT * PT;
        const V PF = one / (PQ + yp0q);
        const V XP = PF * PT;
        const V YP = PF * yp0;
        sumL += Cj * (XM + XP) + Sj * (YM - YP);
        if constexpr (RegionI) {
            sumK += Cj * (YM + YP) - Sj * (XM - XP);
            if constexpr (Widths)
                sumdKdY += Cj * (MF + PF - splat<V>(c.twoYp0q) * (MF * MF + PF * PF)) +
                           splat<V>(c.twoYp0S[j]) * (MT * MF * MF - PT * PF * PF);
        } else {
            const V sYf = splat<V>(c.sYf[j]);
            const V c225 = splat<V>(2.25);
            const V c15 = splat<V>(1.5);
            sumK += (Cj * (MQ * MF - c15 * YM) + sYf * XM) / (MQ + c225) +
                    (Cj * (PQ * PF - c15 * YP) - sYf * XP) / (PQ + c225);
        }
    }
    const V Y = splat<V>(c.Y);
    GroupOut<V> out;
    if constexpr (RegionI) {
        out.K = sumK;
        out.dKdY = sumdKdY;
    } else {
        V gauss;
        // Each lane calls std::exp, the same call the scalar region-II path makes, so lanes match
        // it.
        for (int i = 0; i < kLanes<V>; ++i) gauss[i] = std::exp(-(X[i] * X[i]));
        out.K = gauss + Y * sumK;
        if constexpr (Widths) out.dKdY = splat<V>(2.0) * (X * sumL + Y * out.K - splat<V>(RRTPI));
    }
    out.dKdX = splat<V>(2.0) * (Y * sumL - X * out.K);
    return out;
}

// L stays local because a group needs it only to form dK/dX.
template <class V, bool Widths>
VREL_ALWAYS_INLINE GroupOut<V> regionCGroup(const HumdevCoefficients& c, V X) {
    const V Y = splat<V>(c.Y);
    const V XQ = X * X;
    const V rrtpi = splat<V>(RRTPI);
    const V D = splat<V>(1.0) /
                (splat<V>(c.h0) + XQ * (splat<V>(c.h2) + XQ * (splat<V>(c.h4) + XQ * (splat<V>(c.h6) + XQ))));
    const V P = splat<V>(c.e0) + XQ * (splat<V>(c.e2) + XQ * (splat<V>(c.e4) + XQ * Y));
    GroupOut<V> out;
    out.K = rrtpi * D * P;
    const V L = rrtpi * D * X * (splat<V>(c.f1) + XQ * (splat<V>(c.f3) + XQ * (splat<V>(c.f5) + XQ)));
    if constexpr (Widths)
        out.dKdY = rrtpi * D *
                   ((splat<V>(c.g0) + XQ * (splat<V>(c.g2) + XQ * (splat<V>(c.g4) + XQ))) -
                    D * P * (splat<V>(c.j0) + XQ * (splat<V>(c.j2) + XQ * (splat<V>(c.j4) + XQ * splat<V>(c.j6)))));
    out.dKdX = splat<V>(2.0) * (Y * L - X * out.K);
    return out;
}

template <class V, bool Widths>
VREL_ALWAYS_INLINE GroupOut<V> regionEGroup(const HumdevCoefficients& c, V X) {
    const V Y = splat<V>(c.Y);
    const V XQ = X * X;
    const V sqrtPi = splat<V>(SQRT_PI);
    const V D = splat<V>(1.0) /
                (splat<V>(c.z0) +
                 XQ * (splat<V>(c.z2) + XQ * (splat<V>(c.z4) + XQ * (splat<V>(c.z6) + XQ * (splat<V>(c.z8) + XQ)))));
    GroupOut<V> out;
    out.K = sqrtPi * D *
            (splat<V>(c.p0) +
             XQ * (splat<V>(c.p2) + XQ * (splat<V>(c.p4) + XQ * (splat<V>(c.p6) + XQ * splat<V>(c.p8)))));
    const V L = sqrtPi * D * X *
                (splat<V>(c.q1) +
                 XQ * (splat<V>(c.q3) + XQ * (splat<V>(c.q5) + XQ * (splat<V>(c.q7) + XQ * splat<V>(0.3183291)))));
    if constexpr (Widths) out.dKdY = splat<V>(2.0) * (X * L + Y * out.K - splat<V>(RRTPI));
    out.dKdX = splat<V>(2.0) * (Y * L - X * out.K);
    return out;
}

// Follows scalar region A but leaves out L, which no group output uses.
template <class V, bool Widths>
VREL_ALWAYS_INLINE GroupOut<V> regionAGroup(const HumdevCoefficients& c, V X) {
    const V Y = splat<V>(c.Y);
    const V YQ = splat<V>(c.YQ);
    const V XQ = X * X;
    const V D = splat<V>(1.0) / (XQ + YQ);
    const V D1 = D * splat<V>(RRTPI);
    GroupOut<V> out;
    out.K = D1 * Y;
    const V D2 = D * D1;
    out.dKdX = -D2 * splat<V>(2.0) * Y * X;
    if constexpr (Widths) out.dKdY = D2 * (XQ - YQ);
    return out;
}

template <class V, bool Widths>
VREL_ALWAYS_INLINE GroupOut<V> regionBGroup(const HumdevCoefficients& c, V X) {
    const V Y = splat<V>(c.Y);
    const V XQ = X * X;
    const V D = splat<V>(1.0) / ((splat<V>(c.d2) + XQ) * XQ + splat<V>(c.d0));
    const V D1 = D * splat<V>(RRTPI);
    GroupOut<V> out;
    out.K = (splat<V>(c.a0) + XQ) * D1 * Y;
    const V D2 = D * D1;
    out.dKdX = (splat<V>(c.c1) - (splat<V>(c.c2) + XQ) * splat<V>(2.0) * XQ) * D2 * X * Y;
    if constexpr (Widths)
        out.dKdY = (splat<V>(c.be0) - XQ * (splat<V>(c.be2) - XQ * (splat<V>(c.a1) + XQ))) * D2;
    return out;
}

// The region of a point as evaluate chooses it; NaN goes point by point.
VREL_ALWAYS_INLINE int groupRegion(const HumdevCoefficients& c, double x) {
    const double a = std::fabs(x);
    if (std::isnan(a)) return kGroupNone;
    if (a > c.xlimA) return kGroupA;
    if (a > c.xlimB) return kGroupB;
    if (a > c.xlimC) return kGroupC;
    if (a >= 0.85) return a <= c.xlimD ? kGroupDI : kGroupDII;
    return kGroupE;
}

// evaluateLine over groups of kLanes<V> points: a group whose points share a
// region goes through that region as vectors, the points of any other group
// one by one through pointByPoint(i). The line's formulas in their order:
// value = N K, da = (w aScale) K, dx = ((-N dK/dX) w) xScale,
// dpw = ((N dK/dY) w) xScale, ddw = (-N w) ((X dK/dX + K) + Y dK/dY).
// Without Widths a group leaves ddw and dpw as they are.
template <class V, bool Widths, class PointByPoint>
VREL_ALWAYS_INLINE void lineInGroups(const HumdevCoefficients& c, const LineScale& s, LinePoint* p, int n,
                                     const ShapeColumns* shapes, PointByPoint pointByPoint) {
    constexpr int G = kLanes<V>;
    int i = 0;
    while (i < n) {
        // Fewer than G points remain, so they go one by one. With G = 4, n = 10 and every point in
        // one region, groups start at 0 and 4, and points 8 and 9 go through pointByPoint.
        if (i + G > n) {
            pointByPoint(i);
            ++i;
            continue;
        }
        V X;
        // X is formed in the same operation order as in pointByPoint, so each lane sees the X the
        // scalar path would.
        for (int k = 0; k < G; ++k) X[k] = (p[i + k].x - s.x0) * s.xScale * s.w;
        const int r = groupRegion(c, X[0]);
        bool same = r != kGroupNone;
        for (int k = 1; k < G && same; ++k) same = groupRegion(c, X[k]) == r;
        // A mixed or NaN group sends only its first point through pointByPoint and moves on by
        // one. The next window therefore starts one point later, and groups can form again right
        // after a region boundary.
        if (!same) {
            pointByPoint(i);
            ++i;
            continue;
        }
        GroupOut<V> g;
        switch (r) {
            case kGroupA: g = regionAGroup<V, Widths>(c, X); break;
            case kGroupB: g = regionBGroup<V, Widths>(c, X); break;
            case kGroupDI: g = regionDGroup<V, true, Widths>(c, X); break;
            case kGroupDII: g = regionDGroup<V, false, Widths>(c, X); break;
            case kGroupC: g = regionCGroup<V, Widths>(c, X); break;
            default: g = regionEGroup<V, Widths>(c, X); break;
        }
        // Each column receives G consecutive values starting at index i, so every shapes column
        // must hold at least n entries.
        if (shapes != nullptr) {
            __builtin_memcpy(shapes->K + i, &g.K, sizeof g.K);
            __builtin_memcpy(shapes->dKdX + i, &g.dKdX, sizeof g.dKdX);
            if constexpr (Widths) __builtin_memcpy(shapes->dKdY + i, &g.dKdY, sizeof g.dKdY);
        }
        // -N and the product w·aScale are formed as pointByPoint forms them, so each output rounds
        // the same in both paths.
        const V N = splat<V>(s.N), minusN = splat<V>(-s.N), w = splat<V>(s.w);
        const V xScale = splat<V>(s.xScale);
        const V value = N * g.K;
        const V da = splat<V>(s.w * s.aScale) * g.K;
        const V dx = minusN * g.dKdX * w * xScale;
        for (int k = 0; k < G; ++k) {
            LinePoint& q = p[i + k];
            q.value = value[k];
            q.da = da[k];
            q.dx = dx[k];
        }
        if constexpr (Widths) {
            const V Y = splat<V>(c.Y);
            const V dpw = N * g.dKdY * w * xScale;
            const V ddw = minusN * w * (X * g.dKdX + g.K + Y * g.dKdY);
            for (int k = 0; k < G; ++k) {
                p[i + k].ddw = ddw[k];
                p[i + k].dpw = dpw[k];
            }
        }
        i += G;
    }
}

#ifdef VREL_X86_VECTOR_FORMS
// Each wrapper compiles the same inlined loop for one instruction set: lineAvx512 takes eight
// points per group, the other two four, and linePortable uses the default target.
template <bool Widths, class PointByPoint>
__attribute__((target("avx2"))) void lineAvx2(const HumdevCoefficients& c, const LineScale& s, LinePoint* p, int n,
                                              const ShapeColumns* shapes, PointByPoint pointByPoint) {
    lineInGroups<Vec4, Widths>(c, s, p, n, shapes, pointByPoint);
}

template <bool Widths, class PointByPoint>
__attribute__((target("avx512f"))) void lineAvx512(const HumdevCoefficients& c, const LineScale& s, LinePoint* p,
                                                   int n, const ShapeColumns* shapes, PointByPoint pointByPoint) {
    lineInGroups<Vec8, Widths>(c, s, p, n, shapes, pointByPoint);
}

template <bool Widths, class PointByPoint>
void linePortable(const HumdevCoefficients& c, const LineScale& s, LinePoint* p, int n, const ShapeColumns* shapes,
                  PointByPoint pointByPoint) {
    lineInGroups<Vec4, Widths>(c, s, p, n, shapes, pointByPoint);
}
#endif

#pragma GCC diagnostic pop

}  // namespace

// ---- Humdev ------------------------------------------------------------------

Humdev::Humdev(Instructions instructions) {
#ifdef VREL_X86_VECTOR_FORMS
    // With Portable the CPU is not queried and the vector flags keep their initial values. AVX2 is
    // used for any other choice when the CPU has it; AVX-512 is used only for Instructions::Best.
    if (instructions != Instructions::Portable) {
        __builtin_cpu_init();
        avx2_ = __builtin_cpu_supports("avx2");
        avx512_ = instructions == Instructions::Best && __builtin_cpu_supports("avx512f");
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

// Fills the region-B set from YQ and clears needB_. evaluate calls it on the first region-B point
// after a change of Y; evaluateLine calls it before any point.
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

// The fourteen region-E values are polynomials in Y from the constant tables, so they stay valid
// until the next setY_.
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

// Uses the same regions, bounds and operation order as humdevReference, with the state kept in c_
// across calls. Y is compared exactly, so any change recomputes the bounds; a NaN Y never compares
// equal and recomputes on every call.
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
#ifdef VREL_X86_VECTOR_FORMS
        // The AVX2 form is used only when the constructor found AVX2; both forms give the same
        // sums.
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

void Humdev::evaluateLine(const LineScale& s, LinePoint* points, int n, bool widths, const ShapeColumns* shapes) {
    // Group functions read c_ directly and never check the need flags, so every coefficient set is
    // filled before any point. pointByPoint's calls to evaluate then find Y unchanged and
    // recompute nothing.
    if (s.Y != c_.Y) setY_(s.Y);
    if (needB_) coefficientsB_();
    if (needC_) coefficientsC_();
    if (needE_) coefficientsE_();
    // Handles tail, mixed and NaN points. Unlike the group path, it always writes dpw, ddw and the
    // dKdY column, whatever widths says.
    const auto pointByPoint = [this, &s, points, shapes](int i) {
        LinePoint& p = points[i];
        const double w = s.w, N = s.N, Y = s.Y;
        const double X = (p.x - s.x0) * s.xScale * w;
        double K = 0.0, L = 0.0, dKdX = 0.0, dKdY = 0.0;
        evaluate(X, Y, K, L, dKdX, dKdY);
        if (shapes != nullptr) {
            shapes->K[i] = K;
            shapes->dKdX[i] = dKdX;
            shapes->dKdY[i] = dKdY;
        }
        p.da = w * s.aScale * K;
        p.dx = -N * dKdX * w * s.xScale;
        p.dpw = N * dKdY * w * s.xScale;
        p.ddw = -N * w * (X * dKdX + K + Y * dKdY);
        p.value = N * K;
    };
#ifdef VREL_X86_VECTOR_FORMS
    // AVX-512 is preferred over AVX2. widths becomes a template argument, so the group code
    // without widths drops the dK/dY work at compile time.
    if (avx512_) {
        if (widths)
            lineAvx512<true>(c_, s, points, n, shapes, pointByPoint);
        else
            lineAvx512<false>(c_, s, points, n, shapes, pointByPoint);
        return;
    }
    if (avx2_) {
        if (widths)
            lineAvx2<true>(c_, s, points, n, shapes, pointByPoint);
        else
            lineAvx2<false>(c_, s, points, n, shapes, pointByPoint);
        return;
    }
#endif
    if (widths)
        linePortable<true>(c_, s, points, n, shapes, pointByPoint);
    else
        linePortable<false>(c_, s, points, n, shapes, pointByPoint);
}

// Adds N K into S, so several lines can be summed into one model, and overwrites gradient columns
// in g, stored row by row with leading dimension ldg. col holds four column indices; a negative
// index skips that column. Columns 2 and 3 read shapes.dKdY, which evaluateLine's group path fills
// only when widths was true. x must hold the same points' abscissae, because column 2 recomputes X
// from them.
void Humdev::scaleColumns(const LineScale& s, const ShapeColumns& shapes, const double* x, int n, double* S,
                          double* g, long ldg, const int* col) {
    // evaluateLine's formulas, term by term in its order, a column at a time.
    const double N = s.N, minusN = -s.N, w = s.w, xScale = s.xScale, Y = s.Y;
    const double wa = s.w * s.aScale;
    const double* K = shapes.K;
    const double* dKdX = shapes.dKdX;
    const double* dKdY = shapes.dKdY;
    for (int i = 0; i < n; ++i) S[i] += N * K[i];
    if (col[0] >= 0)
        for (int i = 0; i < n; ++i) g[i * ldg + col[0]] = minusN * dKdX[i] * w * xScale;
    if (col[1] >= 0)
        for (int i = 0; i < n; ++i) g[i * ldg + col[1]] = wa * K[i];
    if (col[2] >= 0)
        for (int i = 0; i < n; ++i) {
            const double X = (x[i] - s.x0) * s.xScale * w;
            g[i * ldg + col[2]] = minusN * w * (X * dKdX[i] + K[i] + Y * dKdY[i]);
        }
    if (col[3] >= 0)
        for (int i = 0; i < n; ++i) g[i * ldg + col[3]] = N * dKdY[i] * w * xScale;
}

// Uses a fresh state on each call, so the bounds and any needed coefficient set are recomputed
// every time; Humdev keeps them across calls.
void humdev(double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    HumdevState state;
    humdevReference(state, X, Y, K, L, dKdX, dKdY);
}

// Uses the nine-digit tables and returns K and L only, without derivatives.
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
            // Here Y multiplies each term inside the sum, where evaluate scales the finished sum
            // once.
            sumK += Y * (kC9[j] * (MQ * MF - 1.5 * YM) + kS9[j] * (Y + 3.0) * XM) / (MQ + 2.25) +
                    Y * (kC9[j] * (PQ * PF - 1.5 * YP) - kS9[j] * (Y + 3.0) * XP) / (PQ + 2.25);
        }
    }
    // In region II the exp(-X²) term is added only for |X| < 12 and dropped beyond.
    K = regionI ? sumK : (a < 12.0 ? std::exp(-X * X) : 0.0) + sumK;
    L = sumL;
}

// Sums four terms (C dy + D dx) / (dy² + dx²), with dy = Y - A and dx = X - B and the tables
// paired by index; entries 2 and 3 repeat 0 and 1 with B and D negated.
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

// For Y at or below 1e-6, negative Y included, returns 1 when |X| <= 1e-6 and 0 otherwise.
// Otherwise it returns RRTPI / (Y (1 + (X/Y)²)); X = Y = 1 gives RRTPI / 2, about 0.2821.
double lorentzVariant(double X, double Y) {
    if (Y <= 1e-6) return std::fabs(X) <= 1e-6 ? 1.0 : 0.0;
    const double q = X / Y;
    return RRTPI / (Y * (1.0 + q * q));
}

}  // namespace vrel::voigt
