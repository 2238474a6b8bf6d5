// The spectrum model: a polynomial baseline divided by one plus the sum of a
// list of absorbing elements, SpectraT<peak> over absorption lines read from a
// peak definition file, SpectraT<basis> over measured reference spectra.
//
// Both instances share this one template. What is the same for every element
// type is defined once (spectrat_impl.h); what depends on the element type is
// an explicit specialisation of the member for that type (the line model's in
// spectrat_peak.cpp, peakdef.cpp and linecal.cpp; the basis model's in
// spectrat_basis.cpp, basisdef.cpp and basiscal.cpp).
//
// The model owns its baseline and its elements; callers get plain pointers
// that stay valid until the model reloads its files (resetEverything) or is
// destroyed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/shutdown.h"
#include "lines/baseline.h"
#include "lines/nrtypes.h"
#include "lines/peak.h"
#include "lines/physicalconsts.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

namespace vrel {

// A model whose files cannot make a usable model: what() is the message for
// the operator, files() the paths of the files it rests on (the one that
// cannot be read or holds what is refused, or the two that disagree). Start-up
// prints it and ends, naming those files (loadSpectraOrShutDown).
class SpectraLoadError : public std::runtime_error {
public:
    SpectraLoadError(const std::string& message, std::vector<std::string> files)
        : std::runtime_error(message), files_(std::move(files)) {}
    const std::vector<std::string>& files() const { return files_; }

private:
    std::vector<std::string> files_;
};

}  // namespace vrel

template <class T>
class SpectraT : public SpectraAbstractClass {
public:
    // Reads directory + "/" + definitionFile and directory + "/" +
    // calibrationFile and builds the baseline and the elements. Throws
    // vrel::SpectraLoadError when the definition file cannot be opened, holds
    // no baseline, or its line count differs from the calibration file's;
    // a basis model also when it has no "BASIS" line or a basis without
    // usable data.
    SpectraT(bool noSlaveTies, std::string directory, std::string definitionFile, std::string calibrationFile);
    ~SpectraT() override;
    SpectraT(const SpectraT&) = delete;
    SpectraT& operator=(const SpectraT&) = delete;

    std::vector<bool> getFitFlags() override;
    void getAllPeaks(std::vector<peak*>& out) override {
        if constexpr (std::is_same_v<T, peak>) out = elements;
    }
    void getAllPeaks(std::vector<basis*>& out) override {
        if constexpr (std::is_same_v<T, basis>) out = elements;
    }
    void getPeaksWithRange(std::vector<peak*>& out) override {
        if constexpr (std::is_same_v<T, peak>) out = withRange_();
    }
    void getPeaksWithRange(std::vector<basis*>& out) override {
        if constexpr (std::is_same_v<T, basis>) out = withRange_();
    }
    std::vector<double> getParams(bool airBroadening) override;
    std::vector<std::string> getParamNames() override;
    std::vector<bool> getPrintFlag() override;
    void setPTTT(double torr, double celsius, double waterPpm, double tau, double tauReference) override;
    void resetBaseline() override;
    void resetSpectra() override;
    void resetSpectraFeedForward() override;
    double f(double x, int i) override;
    void resetFitFlagsOnly() override;
    double baseline_f(double x, int i) override;
    double baseline_fest(double x, int i) override;
    baseline* getBaseline() override { return baselineModel.get(); }
    void shiftPeaks(double d) override;  // per element type
    void setParams(const NRVec<double>& a) override;
    // Per element type: analytic derivatives for lines, forward differences
    // through setParams and f for bases.
    void funcs(const double x, const int i, const NRVec<double>& a, double& y, NRVec<double>& dyda,
               const NRVec<bool>& ia) override;
    // Per element type: lines are evaluated one line over all the points,
    // bases point by point through funcs.
    void funcsBlock(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                    NRVec<double>& dyda, double* rows, const NRVec<bool>& ia) override;
    // Per element type: lines write the flagged columns as they go and skip
    // the width derivatives of a line whose widths are not fitted; bases
    // through funcsBlock.
    void funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                          const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda, double* rows,
                          const NRVec<bool>& ia) override;
    void skew() override;                                         // per element type
    void writeCalData() override;                                 // per element type
    std::map<std::string, std::string> getCalTime(int form) override;  // per element type
    std::map<std::string, double> getCalConc() override;         // per element type
    double getSimCelsius() override { return celsius; }
    double getSimTorr() override { return torr; }
    double getSimTau() override { return tau; }
    void resetEverything(double celsiusArg) override;
    void updateAllConcDependence(std::map<std::string, double> concs, double waterConc) override;  // per element type
    bool twoFit() override { return twoFitFlag; }
    void getFitWindow(int& first, int& count, int window) override;
    void set_xx_slave_(int) override {}
    std::vector<std::string> gettype() override { return basisNames; }

    // The model's state. What begins with "lines" is filled by the line model
    // only, what begins with "bases" by the basis model only.
    bool noSlaveTies;
    bool twoFitFlag = false;
    int fitWindow0First = 0, fitWindow0Length = 0;
    int fitWindow1First = 0, fitWindow1Length = 0;
    double celsius = 0.0;  // "CELSIUS", then every setPTTT
    double torr = 0.0;     // "TORR", then every setPTTT
    double waterPpm = 0.0;
    double tau = 0.0;      // "TAU", then every setPTTT
    double tauReference = 0.0;
    double daqTime = 0.0;  // bases: "DAQ_TIME"
    std::unique_ptr<baseline> baselineModel;
    std::vector<T*> elements;      // in file order; owned by the model
    T* smoothingBasis = nullptr;   // bases: the last "BASIS" line's basis, not an element
    std::vector<double> allParams;
    std::vector<bool> allFitFlags;
    std::vector<int> paramBlockLengths;
    std::vector<std::string> allParamNames;
    std::vector<double> paramBlock;
    std::string directory;
    std::string definitionPath;
    std::string calibrationPath;
    int baselineKind = 0;
    std::vector<double> baselineCoefficients;
    std::vector<bool> baselineFitFlags0;
    std::vector<bool> baselineFitFlags1;
    int zeroPeak = 0;       // lines: "ZERO_PEAK"
    double shiftGHz = 0.0;  // lines: "SHIFT"
    std::vector<moleculeName> lineMolecules;
    std::vector<std::string> lineDescriptions;
    std::vector<double> linePositions;  // micrometres
    std::vector<double> lineStrengths;  // per molecule of the isotopologue
    std::vector<double> lineLowerStateEnergies;
    std::vector<double> lineRanges;
    std::map<moleculeName, double> configuredConcs;
    std::vector<double> lineAirBroadening, lineSelfBroadening, lineWaterBroadening;  // cm-1/atm read, GHz/Torr built
    std::vector<double> lineTemperatureExponents;
    std::vector<double> lineGasPpm, lineWaterPpm;
    std::vector<std::string> lineGasConcKeys;
    std::vector<bool> elementReportFlags;
    std::vector<std::string> lineFitFlagText0, lineFitFlagText1;
    std::vector<std::vector<int>> xSlaveTies, areaSlaveTies, dwSlaveTies, pwSlaveTies;
    std::vector<double> lineCalLSF;
    std::vector<std::vector<double>> lineCalAC;
    std::vector<double> lineCalConcs;
    std::vector<std::int64_t> lineCalTimes;
    std::vector<double> freq2ptsCoefficients;
    std::vector<std::string> basisNames;
    std::vector<int> basisTieModes;
    std::vector<T*> allBases;  // bases: every basis built, the smoothing basis last
    std::vector<std::string> basisSecondNames;
    std::map<std::string, double> basisAmplitudes, basisShifts, basisStretches, basisCentres, basisRanges;
    std::map<std::string, std::string> basisFiles;
    std::map<std::string, std::string> basisFitFlagText;
    std::map<std::string, double> basisCalScales, basisCalConcs;
    std::map<std::string, std::int64_t> basisCalTimes;
    std::map<std::string, double> basisT1, basisT0, basisConcFactors;

private:
    // Where a line of the definition file came from, for messages about it
    // that can only be given once the whole file is read.
    struct SourceLine {
        int number = 0;
        std::string text;
    };

    // Per element type: (re)builds the baseline and the elements from the
    // files; the temperature (degrees C) is used for the starting areas when
    // above absolute zero.
    void setPeaks_(double celsiusArg);
    // Per element type: read the definition and calibration files into the
    // members; false when the file cannot be opened.
    bool readInitData_();
    bool readCalData_();
    // Per element type: the flags of a fit-flag word.
    std::vector<bool> strToFitFlags_(std::string word);

    // Drops every element (views first, then the owners).
    void clearElements_();
    std::vector<T*> withRange_() const;

    std::vector<std::unique_ptr<T>> ownedElements_;  // every element built
    SourceLine zeroPeakSource_;                      // lines: the "ZERO_PEAK" line read last
    // lines: (calibration entry, file line) of every line-strength factor
    // the calibration file gave that is not above 0
    std::vector<std::pair<std::size_t, int>> refusedFactors_;
    // lines: the source line of every tie, parallel to the four tie lists
    std::vector<std::vector<SourceLine>> xSlaveSources_, areaSlaveSources_, dwSlaveSources_, pwSlaveSources_;
    std::string basisDir_;        // bases: "BASIS_DIR" of the definition file read last
    NRVec<double> workParams_;    // bases: the parameters of funcs' difference steps
    // bases: funcs' work space at its point: each element's value and its
    // curve before the amplitude (elementScaled_: the value is amplitude x
    // curve), and each parameter's stepped model value as numerator,
    // denominator and step.
    std::vector<double> elementValues_, elementCurves_;
    std::vector<unsigned char> elementScaled_;
    std::vector<double> stepNumerators_, stepDenominators_, steps_;
    std::vector<double> stepBlock_ = std::vector<double>(4, 0.0);  // bases: one stepped block
    std::vector<double> blockSums_;  // lines: 1 + the sum of the lines at each point of funcsBlock
    // lines: funcsBlockFitted's work space: one line's points and the column
    // of each parameter (-1 when not flagged)
    std::vector<vrel::voigt::LinePoint> blockPoints_;
    std::vector<int> columnOf_;
};

// The line model's members that depend on the element type.
template <>
void SpectraT<peak>::setPeaks_(double celsiusArg);
template <>
bool SpectraT<peak>::readInitData_();
template <>
bool SpectraT<peak>::readCalData_();
template <>
std::vector<bool> SpectraT<peak>::strToFitFlags_(std::string word);
template <>
void SpectraT<peak>::shiftPeaks(double d);
template <>
void SpectraT<peak>::funcs(const double x, const int i, const NRVec<double>& a, double& y, NRVec<double>& dyda,
                           const NRVec<bool>& ia);
template <>
void SpectraT<peak>::funcsBlock(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                                NRVec<double>& dyda, double* rows, const NRVec<bool>& ia);
template <>
void SpectraT<peak>::funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a,
                                      double* y, const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda,
                                      double* rows, const NRVec<bool>& ia);
template <>
void SpectraT<peak>::skew();
template <>
void SpectraT<peak>::writeCalData();
template <>
std::map<std::string, std::string> SpectraT<peak>::getCalTime(int form);
template <>
std::map<std::string, double> SpectraT<peak>::getCalConc();
template <>
void SpectraT<peak>::updateAllConcDependence(std::map<std::string, double> concs, double waterConc);

extern template class SpectraT<peak>;

// The basis model's members that depend on the element type.
template <>
void SpectraT<basis>::setPeaks_(double celsiusArg);
template <>
bool SpectraT<basis>::readInitData_();
template <>
bool SpectraT<basis>::readCalData_();
template <>
std::vector<bool> SpectraT<basis>::strToFitFlags_(std::string word);
template <>
void SpectraT<basis>::shiftPeaks(double d);
template <>
void SpectraT<basis>::funcs(const double x, const int i, const NRVec<double>& a, double& y, NRVec<double>& dyda,
                            const NRVec<bool>& ia);
template <>
void SpectraT<basis>::funcsBlock(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                                 NRVec<double>& dyda, double* rows, const NRVec<bool>& ia);
template <>
void SpectraT<basis>::funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a,
                                       double* y, const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda,
                                       double* rows, const NRVec<bool>& ia);
template <>
void SpectraT<basis>::skew();
template <>
void SpectraT<basis>::writeCalData();
template <>
std::map<std::string, std::string> SpectraT<basis>::getCalTime(int form);
template <>
std::map<std::string, double> SpectraT<basis>::getCalConc();
template <>
void SpectraT<basis>::updateAllConcDependence(std::map<std::string, double> concs, double waterConc);

extern template class SpectraT<basis>;

namespace vrel {

// Start-up construction: a model that cannot be loaded prints its message on
// standard error, then the shutdown message with the files the failure rests
// on, and throws vrel::ShutDown with a failure status.
template <class T>
std::unique_ptr<SpectraT<T>> loadSpectraOrShutDown(bool noSlaveTies, const std::string& directory,
                                               const std::string& definitionFile, const std::string& calibrationFile) {
    try {
        return std::make_unique<SpectraT<T>>(noSlaveTies, directory, definitionFile, calibrationFile);
    } catch (const SpectraLoadError& e) {
        std::cerr << e.what() << std::endl;
        std::string files;
        for (const std::string& file : e.files()) files += (files.empty() ? "" : ", ") + file;
        std::cerr << files << ": the spectrum model cannot be built with "
                  << (e.files().size() == 1 ? "this file" : "these files") << ". SHUTTING DOWN" << std::endl;
        throw ShutDown(EXIT_FAILURE);
    }
}

}  // namespace vrel
