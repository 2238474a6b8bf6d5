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

constexpr int kBlockPoints = 32;        // points per block of the curvature sum
constexpr int kModelBlockPoints = 128;  // points per call of the model's block evaluation

// Two and four doubles in one vector register.
// Loaded straight from rows of doubles (aligned to 8 bytes only).
using Vec2 = double __attribute__((vector_size(16), aligned(8), may_alias));
using Vec4 = double __attribute__((vector_size(32), aligned(8), may_alias));
using Vec8 = double __attribute__((vector_size(64), aligned(8), may_alias));

#define VREL_ALWAYS_INLINE inline __attribute__((always_inline))

// Adds the block's contribution to the padded lower triangle of the
// curvature matrix: acc[j][k] += sum over the block's rows r of
// gw[r][j] g[r][k], for k <= j, in tiles of 4 rows x (4 L) columns (L
// vectors V per row) whose sums over the rows stay in registers. The
// entries above the diagonal that a tile holds are summed and dropped.
// Every entry is summed over the rows in order from 0, whatever the tile,
// so every form gives the same sums.
template <class V, int L>
VREL_ALWAYS_INLINE void addBlockTiles(const double* g, const double* gw, int rows, int pad, double* acc) {
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
    constexpr int width = lanes * L;
    for (int j0 = 0; j0 < pad; j0 += 4) {
        for (int k0 = 0; k0 <= j0; k0 += width) {
            V s[4][L] = {};
            for (int r = 0; r < rows; ++r) {
                const V* gk = reinterpret_cast<const V*>(g + r * pad + k0);
                const double* w = gw + r * pad + j0;
                for (int jj = 0; jj < 4; ++jj)
                    for (int l = 0; l < L; ++l) s[jj][l] += w[jj] * gk[l];
            }
            double sums[4][width];
            __builtin_memcpy(sums, s, sizeof sums);
            for (int jj = 0; jj < 4; ++jj) {
                double* row = acc + (j0 + jj) * pad + k0;
                const int last = std::min(width - 1, j0 + jj - k0);
                for (int kk = 0; kk <= last; ++kk) row[kk] += sums[jj][kk];
            }
        }
    }
}

void addBlockPortable(const double* g, const double* gw, int rows, int pad, double* acc) {
    addBlockTiles<Vec2, 2>(g, gw, rows, pad, acc);
}

__attribute__((target("avx2"))) void addBlockAvx2(const double* g, const double* gw, int rows, int pad,
                                                   double* acc) {
    addBlockTiles<Vec4, 2>(g, gw, rows, pad, acc);
}

// Tiles of 4 rows x 8 columns: the padded rows hold whole tiles.
__attribute__((target("avx512f"))) void addBlockAvx512(const double* g, const double* gw, int rows, int pad,
                                                       double* acc) {
    addBlockTiles<Vec8, 1>(g, gw, rows, pad, acc);
}

// The widest form the processor runs, within what instructions allow.
LevenbergMarquardt::CurvatureWork::Form curvatureForm(LevenbergMarquardt::CurvatureWork::Instructions instructions) {
    using Work = LevenbergMarquardt::CurvatureWork;
    if (instructions == Work::Instructions::Portable) return Work::Form::Portable;
    __builtin_cpu_init();
    if (instructions == Work::Instructions::Best && __builtin_cpu_supports("avx512f")) return Work::Form::Avx512;
    if (__builtin_cpu_supports("avx2")) return Work::Form::Avx2;
    return Work::Form::Portable;
}

// Adds rows (at most kBlockPoints) of g and gw to the work space's
// curvature sums, in the work space's form.
void addBlock(LevenbergMarquardt::CurvatureWork& work, const double* g, const double* gw, int rows) {
    switch (work.form) {
        case LevenbergMarquardt::CurvatureWork::Form::Avx512:
            addBlockAvx512(g, gw, rows, work.pad, work.acc.data());
            break;
        case LevenbergMarquardt::CurvatureWork::Form::Avx2:
            addBlockAvx2(g, gw, rows, work.pad, work.acc.data());
            break;
        default:
            addBlockPortable(g, gw, rows, work.pad, work.acc.data());
    }
}

// The sums of one curvature pass over a work space sized for mfit
// parameters: points go in one at a time, the curvature matrix is summed a
// block of points at a time, beta and chisq point by point.
class CurvatureSum {
public:
    CurvatureSum(LevenbergMarquardt::CurvatureWork& work, bool weighted, NRVec<double>& beta)
        : w_(work), weighted_(weighted), beta_(beta) {
        std::fill(w_.acc.begin(), w_.acc.end(), 0.0);
        for (int j = 0; j < w_.mfit; ++j) beta_[j] = 0.0;
    }

    void add(const NRVec<int>& fitted, const double* dyda, double dy, double weight) {
        double* g = w_.g.data() + rows_ * w_.pad;
        double* gw = weighted_ ? w_.gw.data() + rows_ * w_.pad : g;
        const int mfit = w_.mfit;
        for (int j = 0; j < mfit; ++j) g[j] = dyda[fitted[j]];
        for (int j = 0; j < mfit; ++j) {
            const double wt = g[j] * weight;
            if (weighted_) gw[j] = wt;
            beta_[j] += dy * wt;
        }
        if (++rows_ == kBlockPoints) flush_();
    }

    // Ends the pass: alpha's mfit x mfit corner holds the whole matrix.
    void finish(NRMat<double>& alpha) {
        flush_();
        const int mfit = w_.mfit;
        for (int j = 0; j < mfit; ++j) {
            const double* row = w_.acc.data() + j * w_.pad;
            for (int k = 0; k <= j; ++k) alpha[j][k] = alpha[k][j] = row[k];
        }
    }

private:
    void flush_() {
        if (rows_ == 0) return;
        const double* gw = weighted_ ? w_.gw.data() : w_.g.data();
        addBlock(w_, w_.g.data(), gw, rows_);
        rows_ = 0;
    }

    LevenbergMarquardt::CurvatureWork& w_;
    bool weighted_;
    NRVec<double>& beta_;
    int rows_ = 0;
};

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
// fitted holds the mfit flagged indices, dyda ma entries, work is sized for
// mfit.
void modelCof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& a, const NRVec<bool>& ia,
              NRMat<double>& alpha, NRVec<double>& beta, double& chisq, int stride, int offset,
              SpectraAbstractClass& model, const NRVec<int>& fitted, NRVec<double>& dyda,
              LevenbergMarquardt::CurvatureWork& work) {
    if (stride < 1) {
        std::cerr << "mrqcof: point stride " << stride << " is below 1, using 1" << std::endl;
        stride = 1;
    }
    std::fill(dyda.data(), dyda.data() + dyda.size(), 0.0);
    std::fill(work.acc.begin(), work.acc.end(), 0.0);
    const int mfit = work.mfit;
    const int pad = work.pad;
    for (int j = 0; j < mfit; ++j) beta[j] = 0.0;
    chisq = 0.0;
    model.setParams(a);
    const int n = x.size();
    // The model is evaluated a block of points at a time into the rows of
    // the flagged derivatives; beta and chisq go on point by point in order,
    // the curvature matrix a sub-block of rows at a time.
    for (int i = 0; i < n;) {
        int count = 0;
        for (; i < n && count < kModelBlockPoints; i += stride, ++count) {
            work.x[static_cast<std::size_t>(count)] = x[i];
            work.index[static_cast<std::size_t>(count)] = i + offset;
            work.point[static_cast<std::size_t>(count)] = i;
        }
        double* g = work.g.data();
        model.funcsBlockFitted(work.x.data(), work.index.data(), count, a, work.y.data(), fitted.data(), mfit, g,
                               pad, dyda, work.rows.data(), ia);
        double* __restrict b = beta.data();
        for (int r = 0; r < count; ++r) {
            const double dy = y[work.point[static_cast<std::size_t>(r)]] - work.y[static_cast<std::size_t>(r)];
            const double* __restrict row = g + static_cast<long>(r) * pad;
            for (int j = 0; j < mfit; ++j) b[j] += dy * row[j];
            chisq += dy * dy;
        }
        for (int r0 = 0; r0 < count; r0 += kBlockPoints)
            addBlock(work, g + static_cast<long>(r0) * pad, g + static_cast<long>(r0) * pad,
                     std::min(kBlockPoints, count - r0));
    }
    for (int j = 0; j < mfit; ++j) {
        const double* row = work.acc.data() + j * pad;
        for (int k = 0; k <= j; ++k) alpha[j][k] = alpha[k][j] = row[k];
    }
}

// Curvature pass of the function form, buffers as in modelCof.
void functionCof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const NRVec<double>& a,
                 NRMat<double>& alpha, NRVec<double>& beta, double& chisq, NRModelFunction funcs,
                 const NRVec<int>& fitted, NRVec<double>& dyda, LevenbergMarquardt::CurvatureWork& work) {
    std::fill(dyda.data(), dyda.data() + dyda.size(), 0.0);
    CurvatureSum sum(work, true, beta);
    chisq = 0.0;
    const int n = x.size();
    double ymod = 0.0;
    for (int i = 0; i < n; ++i) {
        funcs(x[i], a, ymod, dyda);
        const double sig2i = 1.0 / (sig[i] * sig[i]);
        const double dy = y[i] - ymod;
        sum.add(fitted, dyda.data(), dy, sig2i);
        chisq += dy * dy * sig2i;
    }
    sum.finish(alpha);
}

// Dot product of n entries in four running sums.
inline double dot(const double* a, const double* b, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k) s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

// Cholesky factorisation in place: the lower triangle of the n x n
// row-major matrix l becomes L with L L^T = l. False when a pivot is at or
// below the floor, not finite, or a vanishing fraction of its diagonal
// element (the matrix is then singular to rounding or not positive
// definite, and the caller solves it by elimination with pivoting).
bool cholesky(double* l, int n) {
    constexpr double kCancellation = 64.0 * kDoubleEpsilon;
    for (int j = 0; j < n; ++j) {
        double* rj = l + j * n;
        const double diag = rj[j];
        const double d = diag - dot(rj, rj, j);
        if (!std::isfinite(d) || !(d > kPivotFloor) || !(d > kCancellation * diag)) return false;
        const double ljj = std::sqrt(d);
        rj[j] = ljj;
        const double inv = 1.0 / ljj;
        for (int i = j + 1; i < n; ++i) {
            double* ri = l + i * n;
            ri[j] = (ri[j] - dot(ri, rj, j)) * inv;
        }
    }
    return true;
}

// Solves L L^T x = b in place over the factor of cholesky.
void choleskySolve(const double* l, int n, double* b) {
    for (int i = 0; i < n; ++i) b[i] = (b[i] - dot(l + i * n, b, i)) / l[i * n + i];
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= l[k * n + i] * b[k];
        b[i] = s / l[i * n + i];
    }
}

// The inverse (L L^T)^-1 into the n x n corner of inv, over the factor of
// cholesky; l's lower triangle is replaced by L^-1.
void choleskyInverse(double* l, int n, NRMat<double>& inv) {
    for (int j = 0; j < n; ++j) {
        l[j * n + j] = 1.0 / l[j * n + j];
        for (int i = j + 1; i < n; ++i) {
            double s = 0.0;
            for (int k = j; k < i; ++k) s -= l[i * n + k] * l[k * n + j];
            l[i * n + j] = s / l[i * n + i];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = i; k < n; ++k) s += l[k * n + i] * l[k * n + j];
            inv[i][j] = inv[j][i] = s;
        }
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

void LevenbergMarquardt::CurvatureWork::size(int nfit, int nparams, Instructions instructions) {
    mfit = nfit;
    ma = nparams;
    x.assign(kModelBlockPoints, 0.0);
    y.assign(kModelBlockPoints, 0.0);
    index.assign(kModelBlockPoints, 0);
    point.assign(kModelBlockPoints, 0);
    rows.assign(static_cast<std::size_t>(kModelBlockPoints) * static_cast<std::size_t>(nparams), 0.0);
    pad = (nfit + 7) / 8 * 8;  // whole tiles of the widest form
    const std::size_t block = static_cast<std::size_t>(kBlockPoints) * static_cast<std::size_t>(pad);
    // The padding columns stay 0: rows are written over their first mfit
    // entries only.
    g.assign(static_cast<std::size_t>(kModelBlockPoints) * static_cast<std::size_t>(pad), 0.0);
    gw.assign(block, 0.0);
    form = curvatureForm(instructions);
    acc.assign(static_cast<std::size_t>(pad) * static_cast<std::size_t>(pad), 0.0);
}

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
    if (work_.mfit != mfit_ || work_.ma != ma_) work_.size(mfit_, ma_);
    chol_.resize(static_cast<std::size_t>(mfit_) * static_cast<std::size_t>(mfit_));
    rhs_.resize(static_cast<std::size_t>(mfit_));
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

    // The damped matrix, its diagonal times 1 + alamda; da solves it against
    // beta, and the final call turns covar into its inverse.
    double* l = chol_.data();
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k <= j; ++k) l[j * mfit + k] = alpha[j][k];
        l[j * mfit + j] = alpha[j][j] * (1.0 + alamda);
        rhs_[static_cast<std::size_t>(j)] = beta_[j];
    }
    if (cholesky(l, mfit)) {
        choleskySolve(l, mfit, rhs_.data());
        for (int j = 0; j < mfit; ++j) da_[j] = rhs_[static_cast<std::size_t>(j)];
        if (alamda == 0.0) choleskyInverse(l, mfit, covar);
    } else {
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
              modelCof(x, y, at, ia, al, be, cs, stride, offset, model, fitted_, dyda_, work_);
          });
}

void LevenbergMarquardt::mrqmin(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig,
                                NRVec<double>& a, const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha,
                                double& chisq, NRModelFunction funcs, double& alamda) {
    if (!checkStepArguments(x, y, &sig, a, ia, covar, alpha, alamda)) return;
    step_(a, ia, covar, alpha, chisq, alamda,
          [&](const NRVec<double>& at, NRMat<double>& al, NRVec<double>& be, double& cs) {
              functionCof(x, y, sig, at, al, be, cs, funcs, fitted_, dyda_, work_);
          });
}

// ---------------------------------------------------------------------------
// Curvature passes on their own

void mrqcof(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& a, const NRVec<bool>& ia,
            NRMat<double>& alpha, NRVec<double>& beta, double& chisq, int stride, int offset,
            SpectraAbstractClass& model, LevenbergMarquardt::CurvatureWork::Instructions instructions) {
    const int mfit = countFitted(ia);
    if (!shapesAgree(x, y, nullptr, a, ia) || !matrixHolds(alpha, mfit, mfit) || beta.size() < mfit) {
        std::cerr << "mrqcof: sizes of data, parameters, fit flags or matrices do not agree" << std::endl;
        chisq = std::numeric_limits<double>::infinity();
        return;
    }
    NRVec<int> fitted(mfit);
    fillFitted(ia, fitted);
    NRVec<double> dyda(a.size());
    LevenbergMarquardt::CurvatureWork work;
    work.size(mfit, a.size(), instructions);
    modelCof(x, y, a, ia, alpha, beta, chisq, stride, offset, model, fitted, dyda, work);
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
    LevenbergMarquardt::CurvatureWork work;
    work.size(mfit, a.size());
    functionCof(x, y, sig, a, alpha, beta, chisq, funcs, fitted, dyda, work);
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
