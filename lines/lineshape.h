// Line-shape functions of the absorption lines.
//
// Each gives the Voigt function K(X, Y) = Re w(X + iY) (or an approximation
// of it) in coordinates normalised by the Doppler width: X the distance from
// the line centre, Y the ratio of pressure to Doppler width. K integrates
// over X to sqrt(pi).
#pragma once

#include <cstdint>

// Line-shape function of a line.
enum lineshape : std::int32_t {
    LINESHAPE_CPF12 = 0,         // Voigt by Humlicek's CPF12 (value only)
    LINESHAPE_HUMDEV = 1,        // Voigt by the HUMDEV regions, with analytic derivatives
    LINESHAPE_FOUR_LORENTZ = 2,  // four generalized Lorentzians
    LINESHAPE_LORENTZ = 3        // Lorentz variant
};

namespace vrel::voigt {

// What HUMDEV derives from Y: the region bounds and the coefficient sets of
// regions B, C, D and E.
struct HumdevCoefficients {
    double Y = -1.0;  // no call yet: the first call computes everything
    double YQ = 1.0;
    double xlimA = 147.7, xlimB = 25.0, xlimC = 8.4, xlimD = -16.45;  // the bounds for Y = -1
    // region B
    double a0 = 0, a1 = 0, d0 = 0, d2 = 0, c1 = 0, c2 = 0, be0 = 0, be2 = 0;
    // region C
    double h0 = 0, h2 = 0, h4 = 0, h6 = 0, e0 = 0, e2 = 0, e4 = 0, f1 = 0, f3 = 0, f5 = 0;
    double g0 = 0, g2 = 0, g4 = 0, j0 = 0, j2 = 0, j4 = 0, j6 = 0;
    // region D: Y + 1.5, its square and twice it, Y + 3, and per abscissa the
    // products 2 (Y + 1.5) S_j and S_j (Y + 3)
    double yp0 = 1.5, yp0q = 2.25, twoYp0q = 4.5, yf = 3.0;
    double twoYp0S[6] = {}, sYf[6] = {};
    // region E
    double z0 = 0, z2 = 0, z4 = 0, z6 = 0, z8 = 0, p0 = 0, p2 = 0, p4 = 0, p6 = 0, p8 = 0;
    double q1 = 0, q3 = 0, q5 = 0, q7 = 0;
};

// One point of a line: the axis value x, and the line's value there with its
// derivatives by centre, area, Doppler width and pressure width.
struct LinePoint {
    double x, value, da, dx, ddw, dpw;
};

// Where a line's shape goes point by point: K and its partial derivatives
// by X and Y of point i at K[i], dKdX[i] and dKdY[i].
struct ShapeColumns {
    double* K;
    double* dKdX;
    double* dKdY;
};

// How a line maps the axis onto HUMDEV's coordinates and scales K: X = (x -
// x0) xScale w, Y, N = the profile's factor, w = 1 / Doppler width, aScale =
// the area normalisation (value = N K, dvalue/darea = w aScale K).
struct LineScale {
    double x0, w, Y, N, xScale, aScale;
};

// HUMDEV for one line: K, L = Im w and the partial derivatives of K for
// Y >= 0. The object keeps the region bounds and the Y-dependent coefficients
// of the last Y it was called with (a line's Y changes only with its
// parameters), so each line keeps its own set and lines of different widths
// evaluated point by point never recompute each other's.
//
// It is also the fast form of HUMDEV: region D forms its twelve CPF12
// denominators as vectors, and evaluateLine runs groups of points of one
// region as vectors over the points (four with AVX2, eight with AVX-512,
// where the processor has them). Every lane does the reference's operations
// in the reference's order, so the results are those of humdev() below.
class Humdev {
public:
    // Best takes the widest vectors the processor runs (AVX-512, AVX2);
    // UpToAvx2 stops at AVX2; Portable keeps to what every processor of the
    // architecture has. All give the same results.
    enum class Instructions { Best, UpToAvx2, Portable };
    explicit Humdev(Instructions instructions = Instructions::Best);

    void evaluate(double X, double Y, double& K, double& L, double& dKdX, double& dKdY);
    // The line's value and derivatives at points[0..n-1].x, each the same
    // as from evaluate followed by
    //   value = N K, da = w aScale K, dx = -N dK/dX w xScale,
    //   dpw = N dK/dY w xScale, ddw = -N w (X dK/dX + K + Y dK/dY).
    // Without widths ddw and dpw are not wanted: they may be left as they
    // are (the other numbers are the same). With shapes, each point's K,
    // dK/dX and (with widths) dK/dY also go there.
    void evaluateLine(const LineScale& scale, LinePoint* points, int n, bool widths = true,
                      const ShapeColumns* shapes = nullptr);
    // The numbers evaluateLine gives at x[0..n-1], from the shapes it
    // recorded there at the same x0, w, Y and xScale (N and aScale may have
    // changed since), as a spectrum model sums them: each value added to
    // S[r], the derivatives by centre, area, Doppler width and pressure
    // width written to g[r * ldg + col[k]] for each k whose col[k] >= 0
    // (the widths' need shapes holding dK/dY). The same formulas in the same
    // order give the same numbers, without evaluating the line shape again.
    static void scaleColumns(const LineScale& scale, const ShapeColumns& shapes, const double* x, int n, double* S,
                             double* g, long ldg, const int* col);

private:
    void setY_(double Y);
    void coefficientsB_();
    void coefficientsC_();
    void coefficientsE_();

    bool avx2_ = false;    // the AVX2 forms run
    bool avx512_ = false;  // evaluateLine runs its AVX-512 form
    bool needB_ = true, needC_ = true, needE_ = true;
    HumdevCoefficients c_;
};

// HUMDEV point by point, as published: every coefficient it needs is
// computed for the call. The reference that Humdev is held to; it keeps no
// state.
void humdev(double X, double Y, double& K, double& L, double& dKdX, double& dKdY);

// Humlicek's CPF12: K and L.
void cpf12(double X, double Y, double& K, double& L);

// Sum of four generalized Lorentzians approximating K.
double fourLorentz(double X, double Y);

// Lorentz profile (1/sqrt(pi)) Y / (X^2 + Y^2); for Y <= 1e-6 it is 1 within
// 1e-6 of the centre and 0 elsewhere.
double lorentzVariant(double X, double Y);

}  // namespace vrel::voigt
