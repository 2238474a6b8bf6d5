#include "lines/lineshape.h"

#include <cmath>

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

// The HUMDEV state shared by every line: the Y of the previous call, the
// region bounds and the coefficient sets of regions B, C and E for that Y.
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

HumdevState state;

}  // namespace

void humdev(double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
    HumdevState& s = state;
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
