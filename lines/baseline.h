// Polynomial background of a spectrum model: a cubic in the frequency-axis
// value x (kinds 0 and 1) or in the point index i (kinds 2 and 3). In kinds 1
// and 3 the quadratic and cubic coefficients are relative to the slope p1.
//
// The four coefficients are the first four parameters of the model's fit.
#pragma once

#include <string>
#include <vector>

class baseline {
public:
    static constexpr int kCoefficients = 4;

    // Coefficient and flag vectors that do not hold exactly four values are
    // brought to four (missing coefficients 0, missing flags false) with a
    // message on standard error.
    baseline(int kind, std::vector<double> coefficients, std::vector<bool> fitFlags0, std::vector<bool> fitFlags1);

    // Copies the leading values (at most four) into the current coefficients.
    // (By reference: the fit sets the coefficients on every pass.)
    void setParams(const std::vector<double>& params);
    void resetParams();
    std::vector<double> getParams() const;
    void setLastParams(const std::vector<double>& params);
    std::vector<double> getLastParams() const;
    std::vector<double> getIniParams() const;

    // "BL0T"/"BL0F" .. "BL3T"/"BL3F" after fit-flag set 0.
    std::vector<std::string> getParamNames() const;
    // Set 0 for selector 0, set 1 otherwise.
    std::vector<bool> getFitFlags(int selector) const;

    double f(double x, int i) const;
    // First-order estimate p0 + p1 x (or p0 + p1 i).
    double fest(double x, int i) const;
    // Partial derivatives of f by p0..p3; empty for an undefined kind.
    std::vector<double> dfda(double x, int i) const;
    // The same into out[0..3] without allocating; the number written (4, or
    // 0 for an undefined kind).
    int dfda(double x, int i, double out[4]) const;
    // True when the baseline runs on the point index (kinds 2 and 3).
    bool isBinFit() const;

private:
    int kind_;
    std::vector<double> initialParams_;
    std::vector<double> params_;
    std::vector<double> iniParams_;
    std::vector<double> lastParams_;
    std::vector<bool> fitFlags0_;
    std::vector<bool> fitFlags1_;
};
