/*
 * Implements one absorption line: it scales the reference parameters to the set pressure,
 * temperature and gas mixture, passes tied parameters on to slave lines, and evaluates the
 * area-normalised profile with its four derivatives. dfEvaluate_ computes a point through scaled_,
 * which caches 1/DW, Y and N while area and widths stay, and through shapeValue_, which picks the
 * line shape. HUMDEV lines keep two caches across fit passes. The sweep is recorded point by point
 * by df and replayed in runs by sweepServe_, sweepCompute_ and dfRun. The shape record, keyed on
 * centre and widths, is what dfBlockColumns scales instead of evaluating again. derivsValid, set
 * by each evaluation, must be cleared before the next point.
 */
#include "lines/peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "platform/system/clock.h"

namespace {

constexpr double kSqrtLn2 = 0.8325545;         // sqrt(ln 2): HWHM to 1/e half width
constexpr double kSqrtLn2OverPi = 0.4697186;   // sqrt(ln 2 / pi): area normalisation
constexpr double kPi = 3.14159265358979323846;

// Always gives exactly four flags: missing ones are false and extra ones are dropped, e.g. {true}
// becomes {true, false, false, false}.
std::vector<bool> firstFour(const std::vector<bool>& flags) {
    std::vector<bool> out(4, false);
    for (std::size_t i = 0; i < 4 && i < flags.size(); ++i) out[i] = flags[i];
    return out;
}

void reportBadIndex() { std::cerr << "Param type undefined."; }

// Confines a ppm value to 0..1e6, e.g. 2e6 gives 1e6 and -5 gives 0.
double clampFraction(double c) {
    if (c > 1e6) return 1e6;
    if (c >= 0.0) return c;
    return 0.0;  // negative or not a number
}

}  // namespace

// iniFitFlags0 and iniFitFlags1 are initialised from fitFlags0 and fitFlags1, which works because
// those are declared before them in the class.
peak::peak(double center, double area, double dopplerPrefactor, double /*unused*/, double range_,
           moleculeName molecule_, std::string desc_, lineshape shape_, double groundState_, double lineStrength_,
           double lsFudge_, bool reportConc_, double gammaAir_, double gammaSelf_, double gammaH2O_,
           double tempExponent_, std::string gConcKey_, double gConcPpm, double waterPpm,
           std::vector<bool> fitFlags0_, std::vector<bool> fitFlags1_, std::vector<double> calAC_)
    : range(range_),
      desc(std::move(desc_)),
      molecule(molecule_),
      groundState(groundState_),
      lineStrength(lineStrength_),
      lsFudge(lsFudge_),
      calAC(std::move(calAC_)),
      reportConc(reportConc_),
      gammaAir(gammaAir_),
      gammaSelf(gammaSelf_),
      gammaH2O(gammaH2O_),
      tempExponent(tempExponent_),
      gConcKey(std::move(gConcKey_)),
      shape(shape_),
      fitFlags0(firstFour(fitFlags0_)),
      iniFitFlags0(fitFlags0),
      fitFlags1(firstFour(fitFlags1_)),
      iniFitFlags1(fitFlags1) {
    // The concentrations must be set before gpt_, which weights the broadening coefficients by
    // them; params hold reference values, not scaled to pressure or temperature until setPTTT or a
    // reset.
    setgConc(gConcPpm);
    setFittedConc(gConcPpm);
    setgwConc(waterPpm);
    // g is the mixture's broadening coefficient (GHz/Torr at 296 K); it is kept in origParams[3]
    // and multiplied by the pressure at each reset.
    const double g = gpt_();
    params = {center, area, dopplerPrefactor, g};
    origParams = params;
}

// The seconds are stored as 64-bit calTime and returned as time_t.
std::time_t peak::setCalTime() {
    calTime = static_cast<std::int64_t>(vrel::clock::current().wallSeconds());
    return calTime;
}

// calTime 0 stands for never calibrated. The reentrant localtime_r and asctime_r are used; a
// 64-byte buffer exceeds the 26 bytes asctime_r needs, and its trailing newline is removed.
std::string peak::getLocalCalTimeStr(int mode) const {
    if (calTime == 0) return std::string();
    const std::time_t t = calTime;
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::string();
    if (mode == 0) {
        char buf[64];
        if (asctime_r(&local, buf) == nullptr) return std::string();
        std::string text(buf);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    if (mode == 1) {
        char buf[256];
        // strftime returns 0 when the text does not fit, which gives an empty string.
        const std::size_t n = std::strftime(buf, sizeof buf, "%x", &local);
        return std::string(buf, n);
    }
    return std::string();
}

// Only a raw pointer is kept, so the slave must outlive the master's use of it; centre slaves need
// no ratio, since they keep their reference offset from the master.
void peak::addXSlavePeak(peak* s) {
    xSlaves.push_back(s);
    s->setXSlave();
}

void peak::addAreaSlavePeak(peak* s) {
    areaSlaves.push_back(s);
    s->setAreaSlave();
    // The ratio of reference areas, e.g. slave 2 and master 4 give 0.5; later the slave's area is
    // always 0.5 times the master's current area.
    s->areaRatio = s->origParams[1] / origParams[1];
}

void peak::addDWSlavePeak(peak* s) {
    dwSlaves.push_back(s);
    s->setDWSlave();
    s->dwRatio = s->origParams[2] / origParams[2];
}

void peak::addPWSlavePeak(peak* s) {
    pwSlaves.push_back(s);
    s->setPWSlave();
    // The ratio of reference pressure-broadening coefficients; updateConcDependence recomputes it
    // when the mixture changes.
    s->pwRatio = s->origParams[3] / origParams[3];
}

// setgwConc only stores the water concentration; origParams[3] keeps its coefficient until
// updateConcDependence, so this reset scales the old coefficient to the new pressure and
// temperature.
void peak::setPTTT(double torr_, double celsius_, double waterPpm, double, double) {
    torr = torr_;
    celsius = celsius_;
    setgwConc(waterPpm);
    resetParams();
}

void peak::setFittedConc(double c) { fittedConc = clampFraction(c); }

void peak::setgwConc(double c) { gwConc = clampFraction(c); }

// Unlike setgwConc, an out-of-range or NaN value becomes 0 instead of being clamped to the nearest
// bound.
void peak::setgConc(double c) { gConc = (c >= 0.0 && c <= 1e6) ? c : 0.0; }

// Mole-fraction weighted mean of the broadening coefficients, e.g. for a non-water line with gConc
// 1e5 and gwConc 2e4 ppm: 0.88 gammaAir + 0.1 gammaSelf + 0.02 gammaH2O. When the concentrations
// leave less than 1e-6 ppm of air, gammaAir alone is used.
double peak::gpt_() const {
    if (molecule == MOL_H2O) {
        const double r = 1e6 - gConc;
        if (r >= 1e-6) return r * 1e-6 * gammaAir + gConc * 1e-6 * gammaSelf;
        return gammaAir;
    }
    const double r = 1e6 - gConc - gwConc;
    if (r >= 1e-6) return r * 1e-6 * gammaAir + gConc * 1e-6 * gammaSelf + gwConc * 1e-6 * gammaH2O;
    return gammaAir;
}

// A line that is itself a PW slave refreshes only its own coefficient, so ties go one level deep;
// each slave's ratio is taken after its coefficient changes.
void peak::updateConcDependence() {
    origParams[3] = gpt_();
    if (isPWSlave) return;
    for (peak* s : pwSlaves) {
        s->updateConcDependence();
        s->pwRatio = s->origParams[3] / origParams[3];
    }
}

// Doppler width is the prefactor (width at 1 K) times sqrt(T), and pressure width is the
// coefficient times (296/T)^n times the pressure. For example, 0.003 GHz/Torr at 296 K and 100
// Torr give 0.3 GHz. Tied parameters are skipped here and set by the master in setSlaveParams_.
// keepArea leaves the fitted area.
void peak::resetParams_(bool keepArea) {
    // A temperature at or below absolute zero (a failed sensor) is raised to
    // 1e-5 K and a negative pressure taken as 0, so that the widths stay
    // numbers.
    double T = celsius + 273.15;
    // The negated test also raises a NaN temperature.
    if (!(T >= 1e-5)) T = 1e-5;
    const double p = torr > 0.0 ? torr : 0.0;
    if (!isXSlave) params[0] = origParams[0];
    if (!isAreaSlave && !keepArea) params[1] = origParams[1];
    if (!isDWSlave) params[2] = origParams[2] * std::sqrt(T);
    if (!isPWSlave) params[3] = origParams[3] * std::pow(296.0 / T, tempExponent) * p;
    setSlaveParams_();
}

void peak::resetParams() { resetParams_(false); }

void peak::resetParamsFeedForward() { resetParams_(true); }

// A shorter vector changes only its leading entries; tied entries are ignored, as the master owns
// them.
void peak::setParams(const std::vector<double>& v) {
    const bool tied[4] = {isXSlave, isAreaSlave, isDWSlave, isPWSlave};
    for (std::size_t i = 0; i < 4 && i < v.size(); ++i) {
        if (!tied[i]) params[i] = v[i];
    }
    setSlaveParams_();
}

// Centre slaves keep their reference offset, e.g. master reference 10, slave reference 10.5 and
// master now 10.2 give 10.7. setParam writes only the slave's own value, so the slave's own slaves
// are not moved.
void peak::setSlaveParams_() {
    for (peak* s : xSlaves) s->setParam(params[0] + (s->origParams[0] - origParams[0]), 0);
    for (peak* s : areaSlaves) s->setParam(s->areaRatio * params[1], 1);
    for (peak* s : dwSlaves) s->setParam(s->dwRatio * params[2], 2);
    for (peak* s : pwSlaves) s->setParam(s->pwRatio * params[3], 3);
}

// Reverses resetParams_ and gpt_: it divides the pressure width by the temperature factor and the
// pressure, then takes out the self and water shares and rescales to the air fraction. When the
// concentrations fill 1e6 ppm, gammaAir is returned.
double peak::getGAir_() const {
    double T = celsius + 273.15;
    if (!(T >= 1e-5)) T = 1e-5;
    // Without pressure the width says nothing about the mixture.
    if (!(torr > 0.0)) return gammaAir;
    const double g = params[3] / (std::pow(296.0 / T, tempExponent) * torr);
    if (molecule == MOL_H2O && gConc < 1e6) return (1e6 / (1e6 - gConc)) * (g - gConc * 1e-6 * gammaSelf);
    if (gConc + gwConc < 1e6)
        return (1e6 / (1e6 - gConc - gwConc)) * (g - gConc * 1e-6 * gammaSelf - gwConc * 1e-6 * gammaH2O);
    return gammaAir;
}

std::vector<double> peak::getParams(bool airBroadening) {
    if (airBroadening) params[3] = physicalConsts::gHzPerTorrToCmPerAtm(getGAir_());
    return params;
}

// For example, desc "L1", an empty prefix and set-0 flags {true, false, false, false} give L1_CT,
// L1_AF, L1_DF and L1_PF.
std::vector<std::string> peak::getParamNames(std::string prefix) const {
    const std::string base = desc + prefix;
    return {base + (fitFlags0[0] ? "_CT" : "_CF"), base + (fitFlags0[1] ? "_AT" : "_AF"),
            base + (fitFlags0[2] ? "_DT" : "_DF"), base + (fitFlags0[3] ? "_PT" : "_PF")};
}

// An index outside 0..3 is reported and 0 is returned; the second argument is ignored.
double peak::getParam(int index, bool) const {
    if (index < 0 || index > 3) {
        reportBadIndex();
        return 0.0;
    }
    return params[index];
}

double peak::getOrigParam(int index) const {
    if (index < 0 || index > 3) {
        reportBadIndex();
        return 0.0;
    }
    return origParams[index];
}

void peak::setParam(double value, int index) {
    if (index < 0 || index > 3) {
        reportBadIndex();
        return;
    }
    params[index] = value;
}

void peak::setFitFlags(const std::vector<bool>& flags, int set) {
    // Any set other than 0 selects set 1.
    std::vector<bool>& target = set == 0 ? fitFlags0 : fitFlags1;
    for (std::size_t i = 0; i < 4 && i < flags.size(); ++i) target[i] = flags[i];
}

void peak::resetFitFlags() {
    fitFlags0 = iniFitFlags0;
    fitFlags1 = iniFitFlags1;
}

std::vector<bool> peak::getFitFlags(int set) const { return set == 0 ? fitFlags0 : fitFlags1; }

// An SNR in (lo, hi] frees centre and area; any other SNR, including one above hi, frees only the
// area, and the widths are never freed here.
void peak::setFitFlagsForLowSNR(double snr, double lo, double hi) {
    if (lo < snr && snr <= hi) fitFlags0 = {true, true, false, false};
    else fitFlags0 = {false, true, false, false};
}

void peak::shapeValue_(double X, double Y, double& K, double* dKdX, double* dKdY) {
    double L = 0.0;
    if (shape == LINESHAPE_HUMDEV) {
        double kx = 0.0, ky = 0.0;
        humdev_(X, Y, K, L, kx, ky);
        if (dKdX != nullptr) {
            *dKdX = kx;
            *dKdY = ky;
        }
        return;
    }
    if (shape == LINESHAPE_CPF12) {
        voigt_c_(X, Y, K, L);
    } else if (shape == LINESHAPE_FOUR_LORENTZ) {
        K = vs_(X, Y);
    } else {
        // The assignment is permanent: later calls and getShape see the Lorentz variant.
        shape = LINESHAPE_LORENTZ;
        K = lorentz_(X, Y);
    }
    if (dKdX != nullptr) {
        // These shapes give no derivatives of their own: the Gaussian-limit
        // forms are used.
        static const double twoOverSqrtPi = 2.0 / std::sqrt(3.1415926);
        *dKdX = -2.0 * X * K;
        *dKdY = 2.0 * Y * K - twoOverSqrtPi;
    }
}

// w = 1/DW, Y = sqrt(ln2) PW/DW, N = sqrt(ln2/pi) A/DW. For example, DW 0.1, PW 0.05 and A 1 give
// w 10, Y about 0.416 and N about 4.70. The centre is left out because it enters only through X.
// The NaN start values force the first computation.
const peak::Scaled& peak::scaled_() {
    // Any change of area or width (a NaN never compares equal) recomputes.
    const double A = params[1], DW = params[2], PW = params[3];
    if (A != scaled.area || DW != scaled.dw || PW != scaled.pw) {
        const double w = 1.0 / DW;
        scaled = {A, DW, PW, w, kSqrtLn2 * PW * w, kSqrtLn2OverPi * A * w};
    }
    return scaled;
}

double peak::f(double x) {
    const double DW = params[2];
    if (DW == 0.0) {
        // No Doppler broadening: the Lorentz limit of the profile.
        const double u = x - params[0];
        const double PW = params[3];
        // With both widths 0 the profile has no finite value and 0 is returned.
        if (PW == 0.0) return 0.0;
        return params[1] / kPi * PW / (PW * PW + u * u);
    }
    const Scaled& s = scaled_();
    const double w = s.w;
    // X = sqrt(ln2)(x - centre)/DW, the offset in units of the Doppler half width.
    const double X = (x - params[0]) * kSqrtLn2 * w;
    const double Y = s.Y;
    const double N = s.N;
    double K = 0.0;
    shapeValue_(X, Y, K, nullptr, nullptr);
    return N * K;
}

// Chain rule on V = N K(X, Y): dV/dA = K N/A; dV/dcentre = -N dK/dX sqrt(ln2) w; dV/dPW = N dK/dY
// sqrt(ln2) w. As N, X and Y all scale as 1/DW, dV/dDW = -(N/DW)(K + X dK/dX + Y dK/dY).
double peak::dfEvaluate_(double x) {
    const double DW = params[2];
    if (DW == 0.0) {
        const double u = x - params[0];
        const double PW = params[3];
        const double q = PW * PW + u * u;
        if (PW == 0.0 || q == 0.0) {
            dVda = dVdx = dVddw = dVdpw = 0.0;
            cachedValue = 0.0;
        } else {
            const double A = params[1];
            dVda = PW / (kPi * q);
            cachedValue = A * dVda;
            // The Lorentz derivatives are dV/dcentre = (A/pi) PW 2u/q^2 and dV/dPW = (A/pi)(q - 2
            // PW^2)/q^2; the Doppler width does not enter.
            dVdx = A / kPi * PW * 2.0 * u / (q * q);
            dVdpw = A / kPi * (u * u - PW * PW) / (q * q);
            dVddw = 0.0;
        }
        derivsValid = true;
        return cachedValue;
    }
    // A HUMDEV point is first looked up in the recorded pass; on a miss it is evaluated and then
    // appended to the recording.
    if (shape == LINESHAPE_HUMDEV) {
        if (sweepServe_(x)) {
            derivsValid = true;
            return cachedValue;
        }
    }
    const Scaled& s = scaled_();
    const double w = s.w;
    const double X = (x - params[0]) * kSqrtLn2 * w;
    const double Y = s.Y;
    const double N = s.N;
    double K = 0.0, dKdX = 0.0, dKdY = 0.0;
    shapeValue_(X, Y, K, &dKdX, &dKdY);
    dVda = w * kSqrtLn2OverPi * K;
    dVdx = -N * dKdX * w * kSqrtLn2;
    dVdpw = N * dKdY * w * kSqrtLn2;
    dVddw = -N * w * (X * dKdX + K + Y * dKdY);
    cachedValue = N * K;
    derivsValid = true;
    if (shape == LINESHAPE_HUMDEV) sweepRecord_(x);
    return cachedValue;
}

namespace {

// Longest pass a line records; a longer one goes on point by point.
constexpr std::size_t kMaxSweepPoints = std::size_t{1} << 16;
// Points of a recorded pass computed together.
constexpr std::size_t kSweepRun = 256;

// The comparison is exact; the NaN start values never match, so the first use always counts as new
// parameters.
bool sameParams(const std::vector<double>& params, const double (&recorded)[4]) {
    return params[0] == recorded[0] && params[1] == recorded[1] && params[2] == recorded[2] &&
           params[3] == recorded[3];
}

}  // namespace

bool peak::sweepServe_(double x) {
    const std::size_t n = sweep.points.size();
    if (n == 0) return false;
    // A point other than the one expected is served only when it is the first recorded point,
    // which starts a new pass.
    if (sweep.next >= n || sweep.points[sweep.next].x != x) {
        if (sweep.points[0].x != x) return false;
        sweep.next = 0;  // a new pass over the recorded points
    }
    // New parameters are taken only at the start of a pass: nothing is marked ready and values are
    // computed lazily. Mid-pass they miss and fall back to evaluation.
    if (!sameParams(params, sweep.params)) {
        if (sweep.next != 0) return false;
        std::copy(params.begin(), params.begin() + 4, sweep.params);
        sweep.ready = 0;
    }
    // With 1000 points recorded and ready 0, asking for point 0 computes points 0..255; point 256
    // triggers the next run.
    if (sweep.next >= sweep.ready) sweepCompute_(sweep.next + 1);
    const SweepPoint& p = sweep.points[sweep.next++];
    cachedValue = p.value;
    dVda = p.da;
    dVdx = p.dx;
    dVddw = p.ddw;
    dVdpw = p.dpw;
    // A served point is not appended to the recording.
    sweep.recording = false;
    return true;
}

// derivsValid is cleared after each df so the next point is not answered with the last value.
// After one df, the ready points whose abscissae match are copied at once. The line is left as if
// df had served the last of them: cached value, derivatives and next.
void peak::dfRun(const double* x, int count, double* S, double* rows, long stride) {
    int r = 0;
    while (r < count) {
        S[r] += df(x[r]);
        if (rows != nullptr) {
            double* d = rows + r * stride;
            d[0] = dVdx;
            d[1] = dVda;
            d[2] = dVddw;
            d[3] = dVdpw;
        }
        derivsValid = false;
        ++r;
        // The points that follow in the recorded pass, as far as df would
        // serve them one by one: same parameters, same abscissae.
        const std::size_t k = sweep.next;
        if (r >= count || k >= sweep.ready || !sameParams(params, sweep.params)) continue;
        const std::size_t avail = std::min(static_cast<std::size_t>(count - r), sweep.ready - k);
        const SweepPoint* run = sweep.points.data() + k;
        std::size_t m = 0;
        while (m < avail && run[m].x == x[r + static_cast<int>(m)]) ++m;
        if (m == 0) continue;
        for (std::size_t j = 0; j < m; ++j) {
            const SweepPoint& p = run[j];
            const int at = r + static_cast<int>(j);
            S[at] += p.value;
            if (rows != nullptr) {
                double* d = rows + at * stride;
                d[0] = p.dx;
                d[1] = p.da;
                d[2] = p.ddw;
                d[3] = p.dpw;
            }
        }
        const SweepPoint& last = run[m - 1];
        cachedValue = last.value;
        dVda = last.da;
        dVdx = last.dx;
        dVddw = last.ddw;
        dVdpw = last.dpw;
        sweep.next = k + m;
        sweep.recording = false;
        r += static_cast<int>(m);
    }
}

// A HUMDEV line with a Doppler width hands all points to its evaluateLine in one call with the
// line's scaling; the sweep is not touched.
void peak::dfBlock(vrel::voigt::LinePoint* points, int count, bool widths) {
    derivsValid = false;
    if (count <= 0) return;
    if (shape == LINESHAPE_HUMDEV && params[2] != 0.0) {
        const Scaled& s = scaled_();
        humdevState.evaluateLine({params[0], s.w, s.Y, s.N, kSqrtLn2, kSqrtLn2OverPi}, points, count, widths);
        return;
    }
    // Other shapes and the Lorentz limit point by point; they never use the
    // recorded pass.
    for (int r = 0; r < count; ++r) {
        vrel::voigt::LinePoint& p = points[r];
        derivsValid = false;
        p.value = dfEvaluate_(p.x);
        p.da = dVda;
        p.dx = dVdx;
        p.ddw = dVddw;
        p.dpw = dVdpw;
    }
    // dfEvaluate_ leaves derivsValid set; clearing it makes the next df evaluate instead of
    // returning the last point's value.
    derivsValid = false;
}

void peak::dfBlockColumns(const double* x, int count, double* S, double* g, long ldg, const int* col,
                          vrel::voigt::LinePoint* scratch) {
    derivsValid = false;
    if (count <= 0) return;
    // Width derivatives are computed only when a width column is asked for.
    const bool widths = col[2] >= 0 || col[3] >= 0;
    const std::size_t n = static_cast<std::size_t>(count);
    if (shape != LINESHAPE_HUMDEV || params[2] == 0.0) {
        for (std::size_t r = 0; r < n; ++r) scratch[r].x = x[r];
        dfBlock(scratch, count, widths);
    } else {
        const Scaled& s = scaled_();
        const vrel::voigt::LineScale scale{params[0], s.w, s.Y, s.N, kSqrtLn2, kSqrtLn2OverPi};
        vrel::voigt::ShapeColumns recorded{};
        // A recorded shape of these points is only scaled by this line's area and centre, not
        // evaluated again.
        if (shapeRecorded_(x, n, widths, recorded)) {
            vrel::voigt::Humdev::scaleColumns(scale, recorded, x, count, S, g, ldg, col);
            return;
        }
        for (std::size_t r = 0; r < n; ++r) scratch[r].x = x[r];
        ShapeRecord& rec = shapeRecord;
        // The new block's abscissae are appended and its shape arrays grown; hint past the last
        // block makes the next lookup scan from the start.
        if (rec.recordThis) {
            const std::size_t at = rec.x.size();
            rec.blocks.push_back({at, n});
            rec.x.insert(rec.x.end(), x, x + n);
            rec.K.resize(at + n);
            rec.dKdX.resize(at + n);
            rec.dKdY.resize(at + n);
            rec.hint = rec.blocks.size();
            // A record made for the widths holds dK/dY on every block.
            const vrel::voigt::ShapeColumns into{rec.K.data() + at, rec.dKdX.data() + at, rec.dKdY.data() + at};
            humdevState.evaluateLine(scale, scratch, count, widths || rec.widths, &into);
        } else {
            humdevState.evaluateLine(scale, scratch, count, widths);
        }
    }
    // Row r of g starts at r times ldg; col gives the column of centre, area, DW and PW in that
    // order, and a negative entry leaves it unwritten.
    for (std::size_t r = 0; r < n; ++r) S[r] += scratch[r].value;
    if (col[0] >= 0)
        for (std::size_t r = 0; r < n; ++r) g[static_cast<long>(r) * ldg + col[0]] = scratch[r].dx;
    if (col[1] >= 0)
        for (std::size_t r = 0; r < n; ++r) g[static_cast<long>(r) * ldg + col[1]] = scratch[r].da;
    if (col[2] >= 0)
        for (std::size_t r = 0; r < n; ++r) g[static_cast<long>(r) * ldg + col[2]] = scratch[r].ddw;
    if (col[3] >= 0)
        for (std::size_t r = 0; r < n; ++r) g[static_cast<long>(r) * ldg + col[3]] = scratch[r].dpw;
}

// Keyed on centre and widths only, since the area only scales N. Example with blocks B1, B2, B3 at
// one shape: the first pass resets at B1 and records nothing. The second pass's B1 matches firstX
// and firstCount, so B1 to B3 are recorded. The third pass finds each block by hint.
bool peak::shapeRecorded_(const double* x, std::size_t n, bool widths, vrel::voigt::ShapeColumns& shapes) {
    ShapeRecord& rec = shapeRecord;
    rec.recordThis = false;
    if (params[0] != rec.centre || params[2] != rec.dw || params[3] != rec.pw || (widths && !rec.widths)) {
        // A new shape: nothing recorded holds, and nothing is recorded
        // until the points of this block are asked for again at it.
        rec.centre = params[0];
        rec.dw = params[2];
        rec.pw = params[3];
        rec.widths = widths;
        rec.blocks.clear();
        rec.x.clear();
        rec.K.clear();
        rec.dKdX.clear();
        rec.dKdY.clear();
        rec.firstX = x[0];
        rec.firstCount = n;
        rec.recording = false;
        rec.hint = 0;
        return false;
    }
    // A recorded block of these points, the one after the last served
    // first, then any. Abscissae are compared bit for bit: equal bits give
    // equal shapes.
    const auto holds = [&](const ShapeRecord::Block& b) {
        return b.count == n && std::memcmp(x, rec.x.data() + b.at, n * sizeof(double)) == 0;
    };
    const std::size_t blocks = rec.blocks.size();
    // The expected block is tried first, then all blocks in order; found equal to blocks means no
    // match.
    std::size_t found = rec.hint < blocks && holds(rec.blocks[rec.hint]) ? rec.hint : blocks;
    for (std::size_t k = 0; found == blocks && k < blocks; ++k)
        if (holds(rec.blocks[k])) found = k;
    if (found != blocks) {
        // The hint wraps to 0 after the last block, ready for the next pass.
        rec.hint = found + 1 < blocks ? found + 1 : 0;
        const std::size_t at = rec.blocks[found].at;
        shapes = {rec.K.data() + at, rec.dKdX.data() + at, rec.dKdY.data() + at};
        return true;
    }
    // Once started, recording stays on until the next reset; the bitwise compare makes -0.0 and
    // 0.0 differ.
    if (!rec.recording) rec.recording = n == rec.firstCount && std::memcmp(x, &rec.firstX, sizeof(double)) == 0;
    // Past kMaxSweepPoints points, blocks are still evaluated but no longer recorded.
    rec.recordThis = rec.recording && rec.x.size() + n <= kMaxSweepPoints;
    return false;
}

// Points are cleared whenever recording was stopped by a served point or the parameters differ.
// Setting next and ready to the size means the next serve must restart at point 0.
void peak::sweepRecord_(double x) {
    if (!sweep.recording || !sameParams(params, sweep.params)) {
        sweep.points.clear();
        std::copy(params.begin(), params.begin() + 4, sweep.params);
        sweep.recording = true;
    }
    if (sweep.points.size() < kMaxSweepPoints) sweep.points.push_back({x, cachedValue, dVda, dVdx, dVddw, dVdpw});
    sweep.next = sweep.points.size();
    sweep.ready = sweep.points.size();
}

// Computes the recorded points from ready on, at least up to upTo, at the
// parameters in sweep.params (the line's own).
void peak::sweepCompute_(std::size_t upTo) {
    const std::size_t n = sweep.points.size();
    // For example, ready 0, upTo 1 and 1000 points give end 256, while 100 points give end 100.
    const std::size_t end = std::min(n, std::max(upTo, sweep.ready + kSweepRun));
    if (end <= sweep.ready) return;
    const Scaled& s = scaled_();
    // The points are evaluated at the current parameters, which sweepServe_ has just copied into
    // sweep.params.
    humdevState.evaluateLine({params[0], s.w, s.Y, s.N, kSqrtLn2, kSqrtLn2OverPi}, sweep.points.data() + sweep.ready,
                             static_cast<int>(end - sweep.ready));
    sweep.ready = end;
}
