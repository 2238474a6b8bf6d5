#include "lines/nr.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "lines/spectraabstractclass.h"

namespace {

constexpr double kPivotFloor = 1e-10;
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr double kGammaEps = 10.0 * kDoubleEpsilon;
constexpr double kGcfFpMin = 1.0020841800044864e-291;
constexpr int kGammaItMax = 100;
constexpr double kLambdaStart = 0.001;

int countFitted(const NRVec<bool>& ia) {
    int mfit = 0;
    for (int j = 0; j < ia.size(); ++j)
        if (ia[j]) ++mfit;
    return mfit;
}

// Writes the indices of the flagged parameters, in parameter order, into
// list (which holds at least mfit entries).
void fillFitted(const NRVec<bool>& ia, NRVec<int>& list) {
    int j = 0;
    for (int l = 0; l < ia.size(); ++l)
        if (ia[l]) list[j++] = l;
}

bool matrixHolds(const NRMat<double>& m, int rows, int cols) {
    if (rows == 0 || cols == 0) return true;
    return m.nrows() >= rows && m.ncols() >= cols;
}

// Shapes every form relies on; a call whose arguments disagree is refused.
bool shapesAgree(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>* sig, const NRVec<double>& a,
                 const NRVec<bool>& ia) {
    const int n = x.size();
    return y.size() >= n && (sig == nullptr || sig->size() >= n) && ia.size() == a.size();
}

void fillNaN(NRMat<double>& m) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < m.nrows(); ++i)
        for (int j = 0; j < m.ncols(); ++j) m[i][j] = nan;
}

// A matrix with non-finite elements, or one whose elimination overflows, has
// no usable inverse: a and b become NaN, so that a fit step built on them is
// rejected.
void failNonFinite(NRMat<double>& a, NRMat<double>& b) {
    std::cerr << "Non-finite matrix in routine gaussj" << std::endl;
    fillNaN(a);
    fillNaN(b);
}

// Accumulates one point into the lower triangle of alpha and into beta;
// gathered is work space of mfit entries for the flagged derivatives.
inline void addPoint(const NRVec<int>& fitted, int mfit, const NRVec<double>& dyda, double dy, double weight,
                     NRVec<double>& gathered, NRMat<double>& alpha, NRVec<double>& beta) {
    double* g = gathered.data();
    for (int j = 0; j < mfit; ++j) g[j] = dyda[fitted[j]];
    for (int j = 0; j < mfit; ++j) {
        const double wt = g[j] * weight;
        double* row = alpha[j];
        for (int k = 0; k <= j; ++k) row[k] += wt * g[k];
        beta[j] += dy * wt;
    }
}

void clearCurvature(int mfit, NRMat<double>& alpha, NRVec<double>& beta) {
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k <= j; ++k) alpha[j][k] = 0.0;
        beta[j] = 0.0;
    }
}

void mirrorLowerTriangle(int mfit, NRMat<double>& alpha) {
    for (int j = 1; j < mfit; ++j)
        for (int k = 0; k < j; ++k) alpha[k][j] = alpha[j][k];
}

// Checks made by both forms before a step; false refuses the call.
bool checkStepArguments(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>* sig,
                        const NRVec<double>& a, const NRVec<bool>& ia, const NRMat<double>& covar,
                        const NRMat<double>& alpha, double alamda) {
    const int ma = a.size();
    if (!shapesAgree(x, y, sig, a, ia) || !matrixHolds(covar, ma, ma) || !matrixHolds(alpha, ma, ma)) {
        std::cerr << "mrqmin: sizes of data, parameters, fit flags or matrices do not agree; step skipped"
                  << std::endl;
        return false;
    }
    if (alamda < 0.0 && x.size() == 0) std::cerr << "mrqmin: no data points to fit" << std::endl;
    return true;
}

// Curvature pass of the spectrum-model form over the buffers of the caller:
// fitted holds the mfit flagged indices, dyda ma entries, gathered mfit.
void modelCof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& a, const NRVec<bool>& ia,
              NRMat<double>& alpha, NRVec<double>& beta, double& chisq, int stride, int offset,
              SpectraAbstractClass& model, int mfit, const NRVec<int>& fitted, NRVec<double>& dyda,
              NRVec<double>& gathered) {
    if (stride < 1) {
        std::cerr << "mrqcof: point stride " << stride << " is below 1, using 1" << std::endl;
        stride = 1;
    }
    std::fill(dyda.data(), dyda.data() + dyda.size(), 0.0);
    clearCurvature(mfit, alpha, beta);
    chisq = 0.0;
    model.setParams(a);
    const int n = x.size();
    double ymod = 0.0;
    for (int i = 0; i < n; i += stride) {
        model.funcs(x[i], i + offset, a, ymod, dyda, ia);
        const double dy = y[i] - ymod;
        addPoint(fitted, mfit, dyda, dy, 1.0, gathered, alpha, beta);
        chisq += dy * dy;
    }
    mirrorLowerTriangle(mfit, alpha);
}

// Curvature pass of the function form, buffers as in modelCof.
void functionCof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const NRVec<double>& a,
                 NRMat<double>& alpha, NRVec<double>& beta, double& chisq, NRModelFunction funcs, int mfit,
                 const NRVec<int>& fitted, NRVec<double>& dyda, NRVec<double>& gathered) {
    std::fill(dyda.data(), dyda.data() + dyda.size(), 0.0);
    clearCurvature(mfit, alpha, beta);
    chisq = 0.0;
    const int n = x.size();
    double ymod = 0.0;
    for (int i = 0; i < n; ++i) {
        funcs(x[i], a, ymod, dyda);
        const double sig2i = 1.0 / (sig[i] * sig[i]);
        const double dy = y[i] - ymod;
        addPoint(fitted, mfit, dyda, dy, sig2i, gathered, alpha, beta);
        chisq += dy * dy * sig2i;
    }
    mirrorLowerTriangle(mfit, alpha);
}

// Gauss-Jordan elimination with full pivoting over the caller's pivot
// records (n entries each).
void gaussjWith(NRMat<double>& a, NRMat<double>& b, int* indxc, int* indxr, int* ipiv) {
    const int n = a.nrows();
    if (n <= 0) return;
    int m = b.ncols();
    if (a.ncols() < n || (m > 0 && b.nrows() < n)) {
        std::cerr << "gaussj: matrix is not square or the right-hand side has the wrong number of rows"
                  << std::endl;
        return;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!std::isfinite(a[i][j])) {
                failNonFinite(a, b);
                return;
            }

    std::fill(ipiv, ipiv + n, 0);
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int irow = -1;
        int icol = -1;
        for (int j = 0; j < n; ++j) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (ipiv[k] != 0) continue;
                if (std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        if (icol < 0 || !std::isfinite(a[irow][icol])) {
            // The elimination left the double range.
            failNonFinite(a, b);
            return;
        }
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < n; ++l) std::swap(a[irow][l], a[icol][l]);
            for (int l = 0; l < m; ++l) std::swap(b[irow][l], b[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        double pivot = a[icol][icol];
        if (std::fabs(pivot) <= kPivotFloor) pivot = pivot >= 0.0 ? kPivotFloor : -kPivotFloor;
        const double pivinv = 1.0 / pivot;
        a[icol][icol] = 1.0;
        for (int l = 0; l < n; ++l) a[icol][l] *= pivinv;
        for (int l = 0; l < m; ++l) b[icol][l] *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int l = 0; l < n; ++l) a[ll][l] -= a[icol][l] * dum;
            for (int l = 0; l < m; ++l) b[ll][l] -= b[icol][l] * dum;
        }
    }
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!std::isfinite(a[i][j])) {
                failNonFinite(a, b);
                return;
            }
}

// Resizes v to n entries when it holds a different number.
template <class T>
void sizeTo(NRVec<T>& v, int n) {
    if (v.size() != n) v = NRVec<T>(n);
}

void sizeTo(NRMat<double>& m, int rows, int cols) {
    if (m.nrows() != rows || m.ncols() != cols) m = NRMat<double>(rows, cols);
}

}  // namespace

// ---------------------------------------------------------------------------
// Levenberg-Marquardt step

void LevenbergMarquardt::setUp_(const NRVec<double>& a, const NRVec<bool>& ia) {
    ma_ = a.size();
    mfit_ = countFitted(ia);
    sizeTo(atry_, ma_);
    sizeTo(beta_, ma_);
    sizeTo(da_, ma_);
    sizeTo(oneda_, mfit_, 1);
    sizeTo(temp_, mfit_, mfit_);
    sizeTo(fitted_, mfit_);
    sizeTo(dyda_, ma_);
    sizeTo(gathered_, mfit_);
    sizeTo(indxc_, mfit_);
    sizeTo(indxr_, mfit_);
    sizeTo(ipiv_, mfit_);
    std::fill(beta_.data(), beta_.data() + ma_, 0.0);
    std::fill(da_.data(), da_.data() + ma_, 0.0);
    fillFitted(ia, fitted_);
    active_ = true;
}

// One step, shared by both forms; cof(a, alpha, beta, chisq) forms the
// curvature matrix of the form over the object's work arrays.
template <class Cof>
void LevenbergMarquardt::step_(NRVec<double>& a, const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha,
                               double& chisq, double& alamda, Cof cof) {
    const int ma = a.size();
    if (alamda < 0.0) {
        setUp_(a, ia);
        alamda = kLambdaStart;
        cof(a, alpha, beta_, chisq);
        ochisq_ = chisq;
        atry_ = a;
    } else if (!active_ || ma_ != ma || countFitted(ia) != mfit_) {
        std::cerr << "mrqmin: no fit has been set up for these parameters (call with alamda < 0 first)"
                  << std::endl;
        return;
    } else {
        fillFitted(ia, fitted_);
    }
    const int mfit = mfit_;

    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k < mfit; ++k) covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + alamda);
        for (int k = 0; k < mfit; ++k) temp_[j][k] = covar[j][k];
        oneda_[j][0] = beta_[j];
    }
    gaussjWith(temp_, oneda_, indxc_.data(), indxr_.data(), ipiv_.data());
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k < mfit; ++k) covar[j][k] = temp_[j][k];
        da_[j] = oneda_[j][0];
    }

    if (alamda == 0.0) {
        covsrt(covar, ia, mfit);
        covsrt(alpha, ia, mfit);
        active_ = false;
        return;
    }

    for (int l = 0, j = 0; l < ma; ++l)
        if (ia[l]) atry_[l] = a[l] + da_[j++];
    cof(atry_, covar, da_, chisq);
    if (chisq < ochisq_) {
        alamda *= 0.1;
        ochisq_ = chisq;
        for (int j = 0; j < mfit; ++j) {
            for (int k = 0; k < mfit; ++k) alpha[j][k] = covar[j][k];
            beta_[j] = da_[j];
        }
        a = atry_;
    } else {
        alamda *= 10.0;
        chisq = ochisq_;
    }
}

void LevenbergMarquardt::mrqmin(const NRVec<double>& x, const NRVec<double>& y, NRVec<double>& a,
                                const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha, double& chisq,
                                double& alamda, int stride, int offset, SpectraAbstractClass& model) {
    if (!checkStepArguments(x, y, nullptr, a, ia, covar, alpha, alamda)) return;
    step_(a, ia, covar, alpha, chisq, alamda,
          [&](const NRVec<double>& at, NRMat<double>& al, NRVec<double>& be, double& cs) {
              modelCof(x, y, at, ia, al, be, cs, stride, offset, model, mfit_, fitted_, dyda_, gathered_);
          });
}

void LevenbergMarquardt::mrqmin(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig,
                                NRVec<double>& a, const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha,
                                double& chisq, NRModelFunction funcs, double& alamda) {
    if (!checkStepArguments(x, y, &sig, a, ia, covar, alpha, alamda)) return;
    step_(a, ia, covar, alpha, chisq, alamda,
          [&](const NRVec<double>& at, NRMat<double>& al, NRVec<double>& be, double& cs) {
              functionCof(x, y, sig, at, al, be, cs, funcs, mfit_, fitted_, dyda_, gathered_);
          });
}

// ---------------------------------------------------------------------------
// Curvature passes on their own

void mrqcof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& a, const NRVec<bool>& ia,
            NRMat<double>& alpha, NRVec<double>& beta, double& chisq, int stride, int offset,
            SpectraAbstractClass& model) {
    const int mfit = countFitted(ia);
    if (!shapesAgree(x, y, nullptr, a, ia) || !matrixHolds(alpha, mfit, mfit) || beta.size() < mfit) {
        std::cerr << "mrqcof: sizes of data, parameters, fit flags or matrices do not agree" << std::endl;
        chisq = std::numeric_limits<double>::infinity();
        return;
    }
    NRVec<int> fitted(mfit);
    fillFitted(ia, fitted);
    NRVec<double> dyda(a.size());
    NRVec<double> gathered(mfit);
    modelCof(x, y, a, ia, alpha, beta, chisq, stride, offset, model, mfit, fitted, dyda, gathered);
}

void mrqcof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const NRVec<double>& a,
            const NRVec<bool>& ia, NRMat<double>& alpha, NRVec<double>& beta, double& chisq,
            NRModelFunction funcs) {
    const int mfit = countFitted(ia);
    if (!shapesAgree(x, y, &sig, a, ia) || !matrixHolds(alpha, mfit, mfit) || beta.size() < mfit) {
        std::cerr << "mrqcof: sizes of data, parameters, fit flags or matrices do not agree" << std::endl;
        chisq = std::numeric_limits<double>::infinity();
        return;
    }
    NRVec<int> fitted(mfit);
    fillFitted(ia, fitted);
    NRVec<double> dyda(a.size());
    NRVec<double> gathered(mfit);
    functionCof(x, y, sig, a, alpha, beta, chisq, funcs, mfit, fitted, dyda, gathered);
}

// ---------------------------------------------------------------------------

void covsrt(NRMat<double>& covar, const NRVec<bool>& ia, const int mfit) {
    const int ma = ia.size();
    if (!matrixHolds(covar, ma, ma) || mfit < 0 || mfit > ma) {
        std::cerr << "covsrt: matrix or fitted-parameter count does not fit the parameters" << std::endl;
        return;
    }
    for (int i = mfit; i < ma; ++i)
        for (int j = 0; j < i + 1; ++j) covar[i][j] = covar[j][i] = 0.0;
    int k = mfit - 1;
    for (int j = ma - 1; j >= 0; --j) {
        if (!ia[j]) continue;
        for (int i = 0; i < ma; ++i) std::swap(covar[i][k], covar[i][j]);
        for (int i = 0; i < ma; ++i) std::swap(covar[k][i], covar[j][i]);
        --k;
    }
}

void gaussj(NRMat<double>& a, NRMat<double>& b) {
    const int n = a.nrows();
    std::vector<int> indxc(n), indxr(n), ipiv(n);
    gaussjWith(a, b, indxc.data(), indxr.data(), ipiv.data());
}

void fit(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const bool mwt, double& a,
         double& b, double& siga, double& sigb, double& chi2, double& q) {
    int ndata = x.size();
    if (y.size() < ndata || (mwt && sig.size() < ndata)) {
        std::cerr << "fit: fewer y values or errors than x values; using the common points" << std::endl;
        ndata = std::min(ndata, y.size());
        if (mwt) ndata = std::min(ndata, sig.size());
    }
    double sx = 0.0, sy = 0.0, ss = 0.0;
    if (mwt) {
        for (int i = 0; i < ndata; ++i) {
            const double wt = 1.0 / (sig[i] * sig[i]);
            ss += wt;
            sx += x[i] * wt;
            sy += y[i] * wt;
        }
    } else {
        for (int i = 0; i < ndata; ++i) {
            sx += x[i];
            sy += y[i];
        }
        ss = ndata;
    }
    const double sxoss = ndata > 0 ? sx / ss : 0.0;
    double st2 = 0.0;
    b = 0.0;
    for (int i = 0; i < ndata; ++i) {
        if (mwt) {
            const double t = (x[i] - sxoss) / sig[i];
            st2 += t * t;
            b += t * y[i] / sig[i];
        } else {
            const double t = x[i] - sxoss;
            st2 += t * t;
            b += t * y[i];
        }
    }

    auto residuals = [&]() {
        double sum = 0.0;
        for (int i = 0; i < ndata; ++i) {
            double r = y[i] - a - b * x[i];
            if (mwt) r /= sig[i];
            sum += r * r;
        }
        return sum;
    };

    if (ndata < 2 || st2 == 0.0) {
        // No line through fewer than two distinct abscissae: report the
        // (weighted) mean as a flat line.
        std::cerr << "fit: fewer than two distinct x values, no straight line fitted" << std::endl;
        a = ndata > 0 ? sy / ss : 0.0;
        b = 0.0;
        siga = sigb = 0.0;
        chi2 = residuals();
        q = 1.0;
        return;
    }

    b /= st2;
    a = (sy - sx * b) / ss;
    siga = std::sqrt((1.0 + sx * sx / (ss * st2)) / ss);
    sigb = std::sqrt(1.0 / st2);
    chi2 = residuals();
    q = 1.0;
    if (!mwt) {
        // Two points fix the line exactly and leave no scatter to estimate.
        const double sigdat = ndata > 2 ? std::sqrt(chi2 / (ndata - 2)) : 0.0;
        siga *= sigdat;
        sigb *= sigdat;
    } else if (ndata > 2) {
        q = gammq(0.5 * (ndata - 2), 0.5 * chi2);
    }
}

double gammq(const double a, const double x) {
    if (x < 0.0 || a <= 0.0 || std::isnan(a) || std::isnan(x) || std::isinf(a)) {
        std::cerr << "Invalid arguments in routine gammq" << std::endl;
        // Without a finite positive a there is no Q to give.
        if (!(a > 0.0) || std::isinf(a) || std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isinf(x)) return 0.0;
    double gln = 0.0;
    if (x < a + 1.0) {
        double gamser = 0.0;
        gser(gamser, a, x, gln);
        return 1.0 - gamser;
    }
    double gammcf = 0.0;
    gcf(gammcf, a, x, gln);
    return gammcf;
}

void gser(double& gamser, const double a, const double x, double& gln) {
    gln = gammln(a);
    if (x <= 0.0) {
        if (x < 0.0) std::cerr << "x less than 0 in routine gser" << std::endl;
        gamser = 0.0;
        return;
    }
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    for (int n = 0; n < kGammaItMax; ++n) {
        ++ap;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * kGammaEps) {
            gamser = sum * std::exp(-x + a * std::log(x) - gln);
            return;
        }
    }
    std::cerr << "a too large, ITMAX too small in routine gser" << std::endl;
    // The partial sum is the best value at hand (a lower bound of P).
    gamser = sum * std::exp(-x + a * std::log(x) - gln);
}

void gcf(double& gammcf, const double a, const double x, double& gln) {
    gln = gammln(a);
    double b = x + 1.0 - a;
    double c = 1.0 / kGcfFpMin;
    double d = 1.0 / b;
    double h = d;
    int i = 1;
    for (; i <= kGammaItMax; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kGcfFpMin) d = kGcfFpMin;
        c = b + an / c;
        if (std::fabs(c) < kGcfFpMin) c = kGcfFpMin;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) <= kGammaEps) break;
    }
    if (i > kGammaItMax) std::cerr << "a too large, ITMAX too small in gcf" << std::endl;
    gammcf = std::exp(-x + a * std::log(x) - gln) * h;
}

double gammln(const double xx) {
    static const double cof[6] = {76.18009172947146,     -86.50532032941677,    24.01409824083091,
                                  -1.231739572450155,    0.1208650973866179e-2, -0.5395239384953e-5};
    double x = xx;
    double y = xx;
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double ser = 1.000000000190015;
    for (int j = 0; j < 6; ++j) ser += cof[j] / ++y;
    return -tmp + std::log(2.5066282746310005 * ser / x);
}

void fEtalon(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    const double lnx = std::log(x);
    dyda[0] = 1.0;
    dyda[1] = x;
    dyda[2] = x / lnx;
    dyda[3] = lnx / x;
    dyda[4] = 1.0 / x;
    y = a[0] + a[1] * dyda[1] + a[2] * dyda[2] + a[3] * dyda[3] + a[4] * dyda[4];
}
