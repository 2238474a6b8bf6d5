// One absorption line of a line-by-line spectrum model.
//
// A line keeps its reference data, its four current parameters (centre,
// area, Doppler width, pressure width: GHz on the relative frequency axis,
// half widths at half maximum), the pressure (Torr) and temperature (degrees
// C) they are scaled to, the concentrations (ppm) that set its pressure
// broadening, two sets of fit flags, its ties to other lines and its
// calibration data. Its value at x is the area-normalised Voigt profile
// times the area.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lines/lineshape.h"
#include "lines/physicalconsts.h"

class peak {
public:
    // Arguments in order: reference centre, reference area, Doppler prefactor
    // (Doppler width at 1 K), an unused value, range, molecule, description,
    // line shape, lower-state energy, line strength, line-strength factor,
    // report flag, air / self / water broadening (GHz/Torr at 296 K),
    // temperature exponent, broadening-gas key, broadening-gas ppm, water ppm,
    // fit-flag sets 0 and 1 (four flags in parameter order; missing flags are
    // false), AC coefficients of the calibration file.
    peak(double center, double area, double dopplerPrefactor, double unused, double range, moleculeName molecule,
         std::string desc, lineshape shape, double groundState, double lineStrength, double lsFudge, bool reportConc,
         double gammaAir, double gammaSelf, double gammaH2O, double tempExponent, std::string gConcKey,
         double gConcPpm, double waterPpm, std::vector<bool> fitFlags0, std::vector<bool> fitFlags1,
         std::vector<double> calAC);

    moleculeName getName() const { return molecule; }
    std::string getDesc() const { return desc; }
    double getRange() const { return range; }
    double getCalCoeff() const { return calCoeff; }
    void setCalConc(double c) { calConc = c; }
    double getCalConc() const { return calConc; }
    // Stamps the calibration time with the current time and returns it.
    std::time_t setCalTime();
    void setCalTime(long seconds) { calTime = static_cast<std::int64_t>(seconds); }
    long getCalTime() const { return calTime; }
    // Calibration time as local-time text: mode 0 the asctime form without
    // its newline, mode 1 the locale's date; empty when never calibrated.
    std::string getLocalCalTimeStr(int mode) const;
    double getGroundState() const { return groundState; }
    double getLineStrength() const { return lineStrength; }
    void setLSFudge(double v) { lsFudge = v; }
    double getLSFudge() const { return lsFudge; }
    bool wantConc() const { return reportConc; }

    void setXSlave() { isXSlave = true; }
    void setAreaSlave() { isAreaSlave = true; }
    void setDWSlave() { isDWSlave = true; }
    void setPWSlave() { isPWSlave = true; }
    void addXSlavePeak(peak* s);
    void addAreaSlavePeak(peak* s);
    void addDWSlavePeak(peak* s);
    void addPWSlavePeak(peak* s);

    // Pressure (Torr), temperature (degrees C) and water (ppm); then resets
    // the parameters. The last two values are not used.
    void setPTTT(double torr, double celsius, double waterPpm, double unused1, double unused2);
    void setFittedConc(double c);
    double getFittedConc() const { return fittedConc; }
    void setgwConc(double c);
    void setgConc(double c);
    double getgConc() const { return gConc; }
    double getgwConc() const { return gwConc; }
    // Recomputes the broadening coefficient of the mixture (and of the PW
    // slaves); the pressure width changes at the next reset.
    void updateConcDependence();
    std::string getgConcKey() const { return gConcKey; }

    void setParams(const std::vector<double>& v);
    void resetParams();
    void resetParamsFeedForward();
    // With airBroadening the pressure-width place first receives the line's
    // air-broadening coefficient in cm-1/atm, which the line keeps until its
    // next parameter write.
    std::vector<double> getParams(bool airBroadening);
    std::vector<std::string> getParamNames(std::string prefix) const;
    double getParam(int index, bool unused = false) const;
    double getOrigParam(int index) const;
    void setParam(double value, int index);
    double getCenter() const { return getParam(0); }
    double getArea() const { return getParam(1); }
    void setArea(double value) { setParam(value, 1); }

    void setFitFlags(const std::vector<bool>& flags, int set);
    void resetFitFlags();
    std::vector<bool> getFitFlags(int set) const;
    void setFitFlagsForLowSNR(double snr, double lo, double hi);

    // Line value at x. df also stores the four derivatives (by centre, area,
    // Doppler width, pressure width); while derivsValid is set it returns the
    // stored value without looking at x.
    double f(double x);
    double df(double x) {
        if (derivsValid) return cachedValue;
        // The common case of a fit, kept inline: the next point of a
        // recorded pass, at the parameters its values belong to.
        const std::size_t k = sweep.next;
        if (k < sweep.ready && sweep.points[k].x == x && params[0] == sweep.params[0] &&
            params[1] == sweep.params[1] && params[2] == sweep.params[2] && params[3] == sweep.params[3]) {
            const SweepPoint& p = sweep.points[k];
            sweep.next = k + 1;
            cachedValue = p.value;
            dVda = p.da;
            dVdx = p.dx;
            dVddw = p.ddw;
            dVdpw = p.dpw;
            sweep.recording = false;
            derivsValid = true;
            return cachedValue;
        }
        return dfEvaluate_(x);
    }
    // df at count points in turn, each call followed by clearing
    // derivsValid: adds each value to S[r] and, when rows is not null, writes
    // the point's dVdx, dVda, dVddw and dVdpw to rows + r * stride. A run of
    // points the recorded pass serves is copied from it at once.
    void dfRun(const double* x, int count, double* S, double* rows, long stride);
    // The numbers df gives at points[r].x, r < count, into points[r], over
    // all the points at once; without widths ddw and dpw may be left as
    // they are. The recorded pass is not touched; derivsValid is cleared.
    void dfBlock(vrel::voigt::LinePoint* points, int count, bool widths);
    // The numbers of dfBlock at x[0..count-1], as a spectrum model sums
    // them: each value added to S[r], and the derivatives by centre, area,
    // Doppler width and pressure width written to g[r * ldg + col[k]] for
    // each k whose col[k] >= 0 (the widths are evaluated only when one of
    // theirs is). scratch holds count points. A HUMDEV line serves blocks
    // from its shape record where it can (see ShapeRecord).
    void dfBlockColumns(const double* x, int count, double* S, double* g, long ldg, const int* col,
                        vrel::voigt::LinePoint* scratch);
    double getdVda() const { return dVda; }
    double getdVdx() const { return dVdx; }
    double getdVddw() const { return dVddw; }
    double getdVdpw() const { return dVdpw; }
    lineshape getShape() const { return shape; }

private:
    double gpt_() const;
    double getGAir_() const;
    void setSlaveParams_();
    void resetParams_(bool keepArea);
    // Shape-dependent K(X, Y) with its partial derivatives; replaces a shape
    // outside 0..3 by the Lorentz variant.
    void shapeValue_(double X, double Y, double& K, double* dKdX, double* dKdY);
    static void voigt_c_(double X, double Y, double& K, double& L) { vrel::voigt::cpf12(X, Y, K, L); }
    void humdev_(double X, double Y, double& K, double& L, double& dKdX, double& dKdY) {
        humdevState.evaluate(X, Y, K, L, dKdX, dKdY);
    }
    // 1 / DW, Y and N of the current area and widths (see scaled_).
    struct Scaled {
        double area, dw, pw;  // the parameters they were computed from
        double w, Y, N;
    };
    const Scaled& scaled_();
    double dfEvaluate_(double x);
    bool sweepServe_(double x);
    void sweepRecord_(double x);
    void sweepCompute_(std::size_t upTo);
    static double vs_(double X, double Y) { return vrel::voigt::fourLorentz(X, Y); }
    static double lorentz_(double X, double Y) { return vrel::voigt::lorentzVariant(X, Y); }

    double range;
    std::string desc;
    moleculeName molecule;
    double torr = 0.0;     // set by setPTTT
    double celsius = 0.0;  // set by setPTTT
    double groundState;
    double calCoeff = 1.0;
    double calConc = 2000.0;
    std::int64_t calTime = 0;  // seconds since the epoch; 64-bit past 2038
    double lineStrength;
    double lsFudge;
    std::vector<double> calAC;
    bool reportConc;
    double fittedConc = 0.0;
    double gammaAir;
    double gammaSelf;
    double gammaH2O;
    double tempExponent;
    std::string gConcKey;
    double gConc = 0.0;
    double gwConc = 0.0;
    lineshape shape;
    double cachedValue = 0.0;
    // This line's HUMDEV coefficients, and its normalised width and scale,
    // kept from one point to the next while the parameters stay.
    vrel::voigt::Humdev humdevState;
    Scaled scaled{std::nan(""), std::nan(""), std::nan(""), 0.0, 0.0, 0.0};
    // The HUMDEV line's values and derivatives over the points of its last
    // pass. A fit asks for the same points in the same order on every pass,
    // each pass with new parameters: the first pass is evaluated point by
    // point and recorded, and a later pass that starts at the first recorded
    // point has them computed a run at a time as the pass reaches them, so
    // that they are read while still in the cache (runs of points go
    // through HUMDEV together). A point is served only when x and the four
    // parameters equal the recorded ones exactly, and the values are those
    // of the point-by-point evaluation.
    using SweepPoint = vrel::voigt::LinePoint;
    struct Sweep {
        std::vector<SweepPoint> points;
        double params[4] = {std::nan(""), std::nan(""), std::nan(""), std::nan("")};
        std::size_t ready = 0;  // points [0, ready) hold the values at params
        std::size_t next = 0;   // the position expected next
        bool recording = false;
    };
    Sweep sweep;
    // The HUMDEV shape (K and its slopes) over blocks of points
    // dfBlockColumns was asked for since the shape parameters (centre,
    // Doppler and pressure width) last changed. The shape does not depend
    // on the area: a fit that holds a line's centre and widths asks for the
    // same shapes on every pass, and a block whose abscissae equal a
    // recorded block's is scaled from the record instead of evaluated
    // again. Recording starts when the first block after a change is asked
    // for again (a line whose shape moves on every pass records nothing)
    // and stops at kMaxSweepPoints points.
    struct ShapeRecord {
        struct Block {
            std::size_t at, count;  // its points in x and the shapes
        };
        std::vector<Block> blocks;
        std::vector<double> x;
        std::vector<double> K, dKdX, dKdY;  // the shapes, point by point with x
        double centre = std::nan(""), dw = std::nan(""), pw = std::nan("");
        bool widths = false;  // the record holds dK/dY
        double firstX = std::nan("");
        std::size_t firstCount = 0;  // the first block after the change
        bool recording = false;
        bool recordThis = false;  // the block just looked up is to be recorded
        std::size_t hint = 0;     // the block expected next
    };
    ShapeRecord shapeRecord;
    // Whether the block x[0..n) is recorded, its shapes then in shapes
    // (otherwise shapeRecord.recordThis says whether to record it); first
    // brings the record to the line's shape.
    bool shapeRecorded_(const double* x, std::size_t n, bool widths, vrel::voigt::ShapeColumns& shapes);
    double dVda = 0.0, dVdx = 0.0, dVddw = 0.0, dVdpw = 0.0;
    std::vector<double> params;
    std::vector<double> origParams;
    std::vector<bool> fitFlags0, iniFitFlags0, fitFlags1, iniFitFlags1;
    std::vector<peak*> xSlaves, areaSlaves, dwSlaves, pwSlaves;
    bool isXSlave = false, isAreaSlave = false, isDWSlave = false, isPWSlave = false;
    double areaRatio = 1.0;
    double dwRatio = 1.0;
    double pwRatio = 1.0;

public:
    // Set by df; the spectrum model clears it after reading the derivatives
    // of a point.
    bool derivsValid = false;
};
