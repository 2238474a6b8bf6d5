// Least-squares and statistics routines of the spectrum fit.
//
// Levenberg-Marquardt in two forms:
//   - the spectrum-model form evaluates a SpectraAbstractClass object (unit
//     weights, every stride-th point, point index passed with an offset);
//   - the function form evaluates a plain model function with per-point
//     errors sig.
// A fit is one mrqmin call with alamda < 0 (set-up), any number of calls with
// the alamda the previous call left, and one call with alamda = 0, which turns
// covar into the covariance matrix (expanded to ma x ma by covsrt) and ends
// the fit. The step state lives in a LevenbergMarquardt object: each fitter
// holds its own, so fits of different fitters can run interleaved.
//
// The damped normal equations of a step are solved by a Cholesky
// factorisation; a matrix that is not clearly positive definite (a pivot at
// or below 1e-10, or one that cancels to rounding against its diagonal) is
// solved by Gauss-Jordan elimination instead, as is every matrix in gaussj.
//
// Failures are written to standard error and the computation goes on with a
// defined value; a singular matrix is never reported (small pivots are
// floored at +-1e-10).
#pragma once

#include <vector>

#include "lines/nrtypes.h"

class SpectraAbstractClass;

// Model function of the function form: value y and derivatives dyda (one per
// parameter) at abscissa x for parameters a.
using NRModelFunction = void (*)(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda);

// The step state of one Levenberg-Marquardt fit at a time. The set-up call
// sizes every work array for the fit's parameters; the steps that follow
// allocate nothing (a fit of the same shape as the previous one reuses the
// arrays as they are).
class LevenbergMarquardt {
public:
    // Work space of one curvature pass: the flagged derivatives of a block
    // of points (one row per point, rows padded to a multiple of 8 with
    // zeros), the same rows times the point weights, the padded lower
    // triangle of the curvature matrix, and the block's abscissae, point
    // indices, model values and derivative rows (ma entries each); the
    // instructions the curvature sums run on.
    struct CurvatureWork {
        // Best takes the widest vectors the processor runs (AVX-512,
        // AVX2); UpToAvx2 stops at AVX2; Portable keeps to what every
        // processor of the architecture has. All give the same sums.
        enum class Instructions { Best, UpToAvx2, Portable };
        enum class Form { Portable, Avx2, Avx512 };
        int mfit = 0;
        int pad = 0;
        int ma = 0;
        Form form = Form::Portable;
        std::vector<double> g, gw, acc;
        std::vector<double> x, y, rows;
        std::vector<int> index, point;
        void size(int nfit, int nparams, Instructions instructions = Instructions::Best);
    };

    // Spectrum-model form.
    void mrqmin(const NRVec<double>& x, const NRVec<double>& y, NRVec<double>& a, const NRVec<bool>& ia,
                NRMat<double>& covar, NRMat<double>& alpha, double& chisq, double& alamda, int stride, int offset,
                SpectraAbstractClass& model);
    // Function form.
    void mrqmin(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, NRVec<double>& a,
                const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha, double& chisq,
                NRModelFunction funcs, double& alamda);

    // True between a set-up call and the final call.
    bool fitActive() const { return active_; }

private:
    template <class Cof>
    void step_(NRVec<double>& a, const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha, double& chisq,
               double& alamda, Cof cof);
    void setUp_(const NRVec<double>& a, const NRVec<bool>& ia);

    bool active_ = false;
    int ma_ = 0;
    int mfit_ = 0;
    double ochisq_ = 0.0;
    NRVec<double> atry_;
    NRVec<double> beta_;
    NRVec<double> da_;
    NRMat<double> oneda_;
    NRMat<double> temp_;
    // Work space of the curvature passes and of the elimination.
    NRVec<int> fitted_;      // indices of the flagged parameters
    NRVec<double> dyda_;     // derivatives of one point, ma entries
    CurvatureWork work_;
    std::vector<double> chol_;  // Cholesky factor of the damped matrix, mfit x mfit
    std::vector<double> rhs_;   // right-hand side and solution, mfit entries
    NRVec<int> indxc_, indxr_, ipiv_;
};

// One pass of the curvature matrix alpha, the gradient beta and chisq at a,
// in either form; they keep no state between calls. instructions as in
// LevenbergMarquardt::CurvatureWork.
void mrqcof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& a, const NRVec<bool>& ia,
            NRMat<double>& alpha, NRVec<double>& beta, double& chisq, int stride, int offset,
            SpectraAbstractClass& model,
            LevenbergMarquardt::CurvatureWork::Instructions instructions =
                LevenbergMarquardt::CurvatureWork::Instructions::Best);
void mrqcof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const NRVec<double>& a,
            const NRVec<bool>& ia, NRMat<double>& alpha, NRVec<double>& beta, double& chisq,
            NRModelFunction funcs);

// Spreads the mfit x mfit covariance of the flagged parameters over the
// ma x ma matrix in parameter order; rows and columns of fixed parameters are 0.
void covsrt(NRMat<double>& covar, const NRVec<bool>& ia, const int mfit);

// Gauss-Jordan elimination with full pivoting: a (n x n) is replaced by its
// inverse, b (n x m) by the solutions of a x = b.
void gaussj(NRMat<double>& a, NRMat<double>& b);

// Straight line y = a + b x, with weights 1/sig^2 when mwt is true.
void fit(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const bool mwt, double& a,
         double& b, double& siga, double& sigb, double& chi2, double& q);

// Incomplete gamma function Q(a, x) = 1 - P(a, x), its series and continued
// fraction parts, and ln Gamma(x).
double gammq(const double a, const double x);
void gser(double& gamser, const double a, const double x, double& gln);
void gcf(double& gammcf, const double a, const double x, double& gln);
double gammln(const double xx);

// Frequency-axis model of the etalon refit (five parameters).
void fEtalon(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda);
