// The 3-line fit of the fit-numerics benchmark (the same line model object,
// data, start and fitted parameters: baseline, centres and areas) by this
// program's Levenberg-Marquardt and by three other solvers, at 500 and 2000
// points: GSL's trust-region Levenberg-Marquardt, Ceres' tiny_solver and the
// Ceres Solver. Every solver runs 10 iterations, its stopping tests
// switched off, so each does the work of the same fit; the counter chisq is
// the sum of squared residuals it ends at (they agree). Every solver
// evaluates the model through the same block evaluation: each line over a
// block of points at once, the fitted derivatives only.
#include <benchmark/benchmark.h>

#include <ceres/ceres.h>
#include <ceres/tiny_solver.h>
#include <gsl/gsl_blas.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <vector>

#include "bench/peak_spectrum.h"

namespace {

constexpr int kLines = 3;
constexpr int kIterations = 10;

// The fit as the peers see it: the fitted parameters in, residuals
// (model - data) and their Jacobian out, through the model's funcs.
class Fit {
public:
    Fit(benchpeak::PeakSpectrum& model, const benchpeak::Problem& p) : model_(model), p_(p), a_(p.start), dyda_(p.start.size()) {
        for (int k = 0; k < p.ia.size(); ++k)
            if (p.ia[k]) fitted_.push_back(k);
        rows_.assign(static_cast<std::size_t>(kBlock) * fitted_.size(), 0.0);
    }
    int residuals() const { return p_.x.size(); }
    int parameters() const { return static_cast<int>(fitted_.size()); }
    std::vector<double> start() const {
        std::vector<double> s;
        for (int k : fitted_) s.push_back(p_.start[k]);
        return s;
    }
    // Residuals into r; the Jacobian, when asked for, as J(i, j) =
    // jacobian[i * rowStep + j * colStep]. The model is evaluated as this
    // program's solver evaluates it: blocks of points at once, the fitted
    // derivatives only.
    void evaluate(const double* q, double* r, double* jacobian, int rowStep, int colStep) {
        for (std::size_t j = 0; j < fitted_.size(); ++j) a_[fitted_[j]] = q[j];
        model_.setParams(a_);
        const int n = p_.x.size();
        const int m = parameters();
        for (int i0 = 0; i0 < n; i0 += kBlock) {
            const int count = std::min(kBlock, n - i0);
            for (int k = 0; k < count; ++k) index_[static_cast<std::size_t>(k)] = i0 + k;
            model_.funcsBlockFitted(p_.x.data() + i0, index_.data(), count, a_, y_.data(), fitted_.data(), m,
                                    rows_.data(), m, dyda_, nullptr, p_.ia);
            for (int k = 0; k < count; ++k) {
                const int i = i0 + k;
                r[i] = y_[static_cast<std::size_t>(k)] - p_.y[i];
                if (jacobian == nullptr) continue;
                for (int j = 0; j < m; ++j)
                    jacobian[i * rowStep + j * colStep] = rows_[static_cast<std::size_t>(k * m + j)];
            }
        }
    }

private:
    static constexpr int kBlock = 128;
    benchpeak::PeakSpectrum& model_;
    const benchpeak::Problem& p_;
    NRVec<double> a_, dyda_;
    std::vector<int> fitted_;
    std::vector<int> index_ = std::vector<int>(kBlock);
    std::vector<double> y_ = std::vector<double>(kBlock);
    std::vector<double> rows_;
};

double sumOfSquares(Fit& fit, const double* q) {
    std::vector<double> r(static_cast<std::size_t>(fit.residuals()));
    fit.evaluate(q, r.data(), nullptr, 0, 0);
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

void BM_PeerOwnLevenbergMarquardt(benchmark::State& state) {
    benchpeak::PeakSpectrum model(kLines);
    const benchpeak::Problem p(model, kLines, static_cast<int>(state.range(0)));
    const int ma = p.start.size();
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    NRVec<double> a = p.start;
    double chisq = 0.0;
    for (auto _ : state) {
        a = p.start;
        double alamda = -1.0;
        lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        for (int it = 0; it < kIterations; ++it) lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        alamda = 0.0;
        lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["chisq"] = chisq;
}

int gslResiduals(const gsl_vector* q, void* data, gsl_vector* f) {
    static_cast<Fit*>(data)->evaluate(q->data, f->data, nullptr, 0, 0);
    return GSL_SUCCESS;
}

int gslJacobian(const gsl_vector* q, void* data, gsl_matrix* J) {
    Fit& fit = *static_cast<Fit*>(data);
    std::vector<double> r(static_cast<std::size_t>(fit.residuals()));
    fit.evaluate(q->data, r.data(), J->data, static_cast<int>(J->tda), 1);
    return GSL_SUCCESS;
}

void BM_PeerGslTrustRegionLM(benchmark::State& state) {
    benchpeak::PeakSpectrum model(kLines);
    const benchpeak::Problem p(model, kLines, static_cast<int>(state.range(0)));
    Fit fit(model, p);
    const std::vector<double> start = fit.start();
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    params.trs = gsl_multifit_nlinear_trs_lm;
    gsl_multifit_nlinear_workspace* w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, static_cast<std::size_t>(fit.residuals()),
                                   static_cast<std::size_t>(fit.parameters()));
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = gslResiduals;
    fdf.df = gslJacobian;
    fdf.n = static_cast<std::size_t>(fit.residuals());
    fdf.p = static_cast<std::size_t>(fit.parameters());
    fdf.params = &fit;
    gsl_vector* q = gsl_vector_alloc(start.size());
    for (auto _ : state) {
        for (std::size_t j = 0; j < start.size(); ++j) gsl_vector_set(q, j, start[j]);
        gsl_multifit_nlinear_init(q, &fdf, w);
        for (int it = 0; it < kIterations; ++it) gsl_multifit_nlinear_iterate(w);
        benchmark::DoNotOptimize(gsl_multifit_nlinear_position(w)->data);
    }
    state.counters["chisq"] = sumOfSquares(fit, gsl_multifit_nlinear_position(w)->data);
    gsl_vector_free(q);
    gsl_multifit_nlinear_free(w);
}

// tiny_solver's function: residuals and a column-major Jacobian.
struct TinyFunction {
    using Scalar = double;
    enum { NUM_RESIDUALS = Eigen::Dynamic, NUM_PARAMETERS = Eigen::Dynamic };
    Fit* fit;
    int NumResiduals() const { return fit->residuals(); }
    int NumParameters() const { return fit->parameters(); }
    bool operator()(const double* q, double* r, double* jacobian) const {
        fit->evaluate(q, r, jacobian, 1, fit->residuals());
        return true;
    }
};

void BM_PeerCeresTinySolver(benchmark::State& state) {
    benchpeak::PeakSpectrum model(kLines);
    const benchpeak::Problem p(model, kLines, static_cast<int>(state.range(0)));
    Fit fit(model, p);
    const std::vector<double> start = fit.start();
    TinyFunction function{&fit};
    ceres::TinySolver<TinyFunction> solver;
    solver.options.max_num_iterations = kIterations + 1;  // its count includes the start
    solver.options.gradient_tolerance = 0.0;
    solver.options.parameter_tolerance = 0.0;
    solver.options.function_tolerance = 0.0;
    solver.options.cost_threshold = 0.0;
    Eigen::VectorXd q(static_cast<Eigen::Index>(start.size()));
    for (auto _ : state) {
        for (std::size_t j = 0; j < start.size(); ++j) q[static_cast<Eigen::Index>(j)] = start[j];
        solver.Solve(function, &q);
        benchmark::DoNotOptimize(q.data());
    }
    state.counters["chisq"] = sumOfSquares(fit, q.data());
}

// The Ceres Solver's cost function: one block of all fitted parameters,
// a row-major Jacobian.
class CeresCost final : public ceres::CostFunction {
public:
    explicit CeresCost(Fit& fit) : fit_(fit) {
        set_num_residuals(fit.residuals());
        mutable_parameter_block_sizes()->push_back(fit.parameters());
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        double* jacobian = jacobians != nullptr ? jacobians[0] : nullptr;
        fit_.evaluate(parameters[0], residuals, jacobian, fit_.parameters(), 1);
        return true;
    }

private:
    Fit& fit_;
};

void BM_PeerCeresSolver(benchmark::State& state) {
    benchpeak::PeakSpectrum model(kLines);
    const benchpeak::Problem p(model, kLines, static_cast<int>(state.range(0)));
    Fit fit(model, p);
    const std::vector<double> start = fit.start();
    std::vector<double> q = start;
    ceres::Problem::Options problemOptions;
    problemOptions.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problemOptions);
    CeresCost cost(fit);
    problem.AddResidualBlock(&cost, nullptr, q.data());
    ceres::Solver::Options options;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = kIterations;
    options.function_tolerance = 0.0;
    options.gradient_tolerance = 0.0;
    options.parameter_tolerance = 0.0;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ceres::Solver::Summary summary;
    for (auto _ : state) {
        q = start;
        ceres::Solve(options, &problem, &summary);
        benchmark::DoNotOptimize(q.data());
    }
    state.counters["chisq"] = sumOfSquares(fit, q.data());
    state.counters["iterations"] = static_cast<double>(summary.iterations.size());
}

}  // namespace

BENCHMARK(BM_PeerOwnLevenbergMarquardt)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerGslTrustRegionLM)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCeresTinySolver)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCeresSolver)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
