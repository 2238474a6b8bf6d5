// The dilution controller: steers the analog output that sets a one- or
// two-stage dilutor (5 V all sample, 0 V all nitrogen) so that the measured
// concentration of one gas approaches the selected target, and estimates
// the flows at the present voltage, from which it gives the undiluted
// sample's concentration and the dilution factor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stopwatch.h"

class MultiRMM416;

class massFlowController {
public:
    // Sets the defaults, reads dir + "/" + fileName and puts the voltage out.
    massFlowController(MultiRMM416* rmm, std::string dir, std::string fileName);

    // One control step, taken when the selected row's interval D has passed.
    void updateController(double ppm, bool valid);
    double getSamplePPM(double ppm);
    // The hook form: `context` is the controller. A null context (no
    // controller built) hands the measured value back unchanged.
    static double getSamplePPM(void* context, double ppm);
    double getDilutionFactor();
    void resetFlowController();
    bool writeData();
    std::vector<std::string> getTargetPPMStrVec() const;
    int getTargetIdx() const;
    void setTargetIdx(int index);

    void init();
    double estSamplePPM(double n2, double fullScaleSample, double ppm, double volts) const;
    double _airFlowRateFunc(double volts) const;
    void _updateMassFlowReadings(double volts);

    std::int32_t numStages = 1;
    double maxIsotopeFlow = 0.0;
    double maxAirFlow = 0.0;
    double sampleFlow = 0.0;
    double n2Flow = 0.0;
    double kFactor = 1.0;
    std::int32_t minVoltage = 0;
    std::int32_t maxVoltage = 5;
    double initialVoltage = 2.75;
    double voltage = 2.75;
    double dampingFactor = 0.2;
    std::vector<double> targetPpm;
    std::vector<double> targetRange;
    std::vector<bool> targetSelected;
    std::vector<std::int32_t> targetFunc;
    std::vector<std::vector<double>> targetCoeffs;
    bool constMassFlow = false;
    bool activeDilution = true;
    double stepInterval = 0.0;
    stopWatch stepTimer;
    std::int32_t cardNumber = 0;
    MultiRMM416* rmm;
    std::int32_t channel = 0;
    std::int32_t rangeCode = 2;
    std::string dir;
    std::string fileName;

private:
    void readData_();
    void output_();
    bool reportedNoTarget_ = false;
};
