#include "displays/spectraformcontroller.h"

#include <QComboBox>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/vreltypes.h"
#include "displays/spectrapage.h"
#include "displays/vrelspect.h"
#include "fit/fitfactoryabstractclass.h"
#include "fit/nrfitfactoryt.h"
#include "io/rtdacquisition.h"
#include "lines/peak.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

namespace {

// A basis spectrum's range at or below this is no range.
constexpr double kMinBasisRange = 1e-6;

}  // namespace

SpectraFormController::SpectraFormController(std::string iniDir_, std::string fileName_, TSpectForm* form_,
                                             VRELDAQType* pS_, VRELDataType* pD_)
    : iniDir(std::move(iniDir_)),
      fileName(std::move(fileName_)),
      form(form_),
      pS(pS_),
      pD(pD_),
      rows_("SpectraFormController", vrel::pages::BatchSource::VariableRate) {
    std::cout << "Initializing spectra display controller." << std::endl;
    readData_();
    if (form == nullptr) return;  // no display: the settings are kept, nothing is drawn
    if (dualLaser) {
        form->LaserSelComboBox->show();
        form->LaserSelComboBox->addItem(QString::fromStdString(laserName0));
        form->LaserSelComboBox->addItem(QString::fromStdString(laserName1));
        form->LaserSelComboBox->setCurrentIndex(0);
    } else {
        form->LaserSelComboBox->hide();
    }
}

void SpectraFormController::readData_() {
    SpectraPageSettings page;
    const std::string path = iniDir + "/" + fileName;
    // A page file that cannot be read leaves every default; the operator's
    // engineer is told which file that was.
    if (!readSpectraPage(path, page, kCrossHairs))
        std::cerr << "Can't open " << path << "; the spectrum page takes its defaults." << std::endl;
    panelRows_ = std::move(page.panelRows);
    dualLaser = page.dualLaser;
    laserName0 = std::move(page.laserName0);
    laserName1 = std::move(page.laserName1);
    plotInit = page.plotInit;
    plotEst = page.plotEst;
    plotFit = page.plotFit;
    plotResiduals = page.plotResiduals;
    plotCenters = page.plotCenters;
    plotRampTargets = plotRampTargetsConfigured = page.plotRampTargets;
    rampTargets = std::move(page.rampTargets);
    detectorPlotStride = page.detectorPlotStride;
    fittedDataStride = page.fittedDataStride;
    spectraStride = page.spectraStride;
}

// ---- operator and fitter queries ----------------------------------------------------------

int SpectraFormController::getDisplayNum() const {
    if (!dualLaser || form == nullptr) return 0;
    return std::max(form->LaserSelComboBox->currentIndex(), 0);
}

void SpectraFormController::setManualLaserOffset(bool manual, double offset) {
    if (form != nullptr) form->SetManualLaserOffset(manual);
    if (manual != manualOffset) {
        if (form != nullptr) form->SetLaserOffset(offset);
        manualOffset = manual;
    }
    plotRampTargets = manual ? true : plotRampTargetsConfigured;
}

double SpectraFormController::getLaserOffset() const { return form != nullptr ? form->GetLaserOffset() : 0.0; }

std::vector<int> SpectraFormController::getRampTargets() const { return rampTargets; }

// ---- refresh ----------------------------------------------------------------------------------

void SpectraFormController::clearCharts() {
    if (form == nullptr) return;
    const double v = Calc_AI_VoltsPerBit(pS->aiGain[0], pS->aiRange[0]);
    form->SetDisplayDAQPts(false);
    form->ClearAllPlots();
    form->SetDetBkgnd(pD->detectorBackground);
    form->SetRawUnitConversion(v);
    form->SetDecorations(1);
    selectedLaser = getDisplayNum();
}

void SpectraFormController::updatePanel(bool batch, bool recordSignal, bool showSymbol, std::string description,
                                        int nFits) {
    if (!recordSignal) {
        if (form != nullptr)
            form->UpdateMsgPanel(vrel::pages::valveStateMessage(description, showSymbol, runningSymbol_));
        return;
    }
    rows_.build(*pS, panelRows_, batch, nFits, rowLabels, rowValues);
    if (form != nullptr) form->UpdateDataPanel(rowLabels, rowValues);
}

void SpectraFormController::reportOnce_(const std::string& what, const std::string& text) {
    if (reported_.insert(what).second) std::cerr << text << std::endl;
}

fitFactoryAbstractClass* SpectraFormController::fitterOf_(int laser) {
    fitFactoryAbstractClass* fitter =
        laser < static_cast<int>(pS->fitFactories.size()) ? pS->fitFactories[static_cast<std::size_t>(laser)] : nullptr;
    if (fitter == nullptr) {
        reportOnce_("fitter" + std::to_string(laser), "Spectrum display: laser " + std::to_string(laser) +
                                                          " has no fitter; its baseline and fit plots are left out.");
    }
    return fitter;
}

SpectraAbstractClass* SpectraFormController::modelOf_(int laser) {
    SpectraAbstractClass* model = laser < static_cast<int>(pS->spectrumModels.size())
                                      ? pS->spectrumModels[static_cast<std::size_t>(laser)]
                                      : nullptr;
    if (model == nullptr) {
        reportOnce_("model" + std::to_string(laser), "Spectrum display: laser " + std::to_string(laser) +
                                                         " has no spectrum model; its line centres are not marked.");
    }
    return model;
}

bool SpectraFormController::hasLaserData_(int laser) {
    const auto k = static_cast<std::size_t>(laser);
    const bool present = laser >= 0 && k < pD->detectorSpectra.size() && k < pD->baselineCurve.size() &&
                         k < pD->fitCurve.size() && k < pD->baselineEstimateCurve.size() &&
                         k < pD->peakEstimateCurve.size() && k < pD->frequencyAxis.size() &&
                         k < pD->ringDownTime.size();
    if (!present) {
        reportOnce_("data" + std::to_string(laser), "Spectrum display: laser " + std::to_string(laser) +
                                                        " has no spectrum data; its plots are left out.");
    }
    return present;
}

void SpectraFormController::updateDetectorPlot() {
    const int k = selectedLaser;
    if (form == nullptr || !hasLaserData_(k)) return;
    const auto kk = static_cast<std::size_t>(k);
    form->InitRawSpectraData(pD->detectorSpectra[kk], 0, pS->spectrumPoints);
    form->PlotRawSpectra(1, pS->spectrumPoints, detectorPlotStride);
    // The fitted baseline is a curve of the fit: none for a spectrum its
    // fitter did not fit (no light on the detector, say), whose record still
    // holds an earlier fit's.
    fitFactoryAbstractClass* fitter = fitterOf_(k);
    if (fitter != nullptr && fitterFitted_(fitter)) {
        const int start = fitter->getSpectraStart();
        const int length = fitter->getSpectraLength();
        form->InitRawBaselineFit(pD->baselineCurve[kk], start, length);
        form->PlotRawBaselineFit(start, length);
    }
    const double tau = pD->ringDownTime[kk];
    if (pS->fitEnabled != 0 && tau > 4.0 && tau < 100.0 && pS->acquisitionMode != 2) form->PlotRDFit(k);
}

void SpectraFormController::updateFitPlot(bool recordSignal) {
    const int k = selectedLaser;
    if (form == nullptr || !hasLaserData_(k)) return;
    fitFactoryAbstractClass* fitter = fitterOf_(k);
    if (fitter == nullptr) return;
    const auto kk = static_cast<std::size_t>(k);
    form->SetFitPtRange(fitter->getSpectraStart(), fitter->getSpectraLength());
    if (plotRampTargets) {
        form->InitFitXAxis();
    } else {
        form->InitFitXAxis(pD->frequencyAxis[kk]);
    }
    form->InitFitYAxis(recordSignal ? pD->fitCurve[kk] : pD->baselineCurve[kk], pD->baselineEstimateCurve[kk],
                       pD->peakEstimateCurve[kk]);
    // The measured absorption and the model curves of a spectrum that was
    // fitted only: the absorption is the spectrum against its fitted
    // baseline, and a spectrum the fitter did not fit (no light on the
    // detector, conditions that are not numbers) has none; drawn against an
    // earlier fit's baseline, a detector without light would show as the gas
    // absorbing everything. A spectrum measured while the valve state does
    // not record the signal has no fit to show: drawn against the baseline
    // it would be a flat "fit" at 0 and a residual of twice the absorption
    // below it, which rescales the chart.
    const bool fitterFitted = fitterFitted_(fitter);
    const bool fitShown = recordSignal && fitterFitted && fitCurveHandedOver_(k, fitter);
    if (fitterFitted) form->PlotSpectra(fittedDataStride);
    if (plotInit && fitterFitted) form->PlotInitSpectraFit(spectraStride);
    if (plotEst && fitterFitted) form->PlotEstSpectraFit(spectraStride);
    if (plotFit && fitShown) form->PlotSpectraFit(spectraStride);
    if (plotResiduals && fitShown) form->PlotResiduals(spectraStride);

    if (!plotRampTargets && plotCenters != 0) plotCenters_(k, fitter);
    if (plotRampTargets) {
        for (std::size_t i = 0; i < rampTargets.size() && i < form->crossHairs.size(); ++i)
            form->PlotCrossHairs(form->crossHairs[i], rampTargets[i], 1.0);
    }
}

bool SpectraFormController::fitterFitted_(fitFactoryAbstractClass* fitter) {
    // The line and basis fitters tell whether they fitted their latest
    // spectrum (not after a spectrum refused at intake, a fit window outside
    // the spectrum or a solver that diverged); another fitter is taken at its word.
    if (auto* lines = dynamic_cast<nrFitFactoryT<peak>*>(fitter)) return lines->fitValid();
    if (auto* bases = dynamic_cast<nrFitFactoryT<basis>*>(fitter)) return bases->fitValid();
    return true;
}

bool SpectraFormController::fitCurveHandedOver_(int laser, fitFactoryAbstractClass* fitter) const {
    // The fit curve the fit driver handed over covers the fit window; the
    // zeros that start-up and a restart leave in its place are no fit.
    const std::vector<double>& curve = pD->fitCurve[static_cast<std::size_t>(laser)];
    const int first = std::max(fitter->getSpectraStart(), 0);
    const int end = fitter->getSpectraStart() + fitter->getSpectraLength();
    if (end <= first || static_cast<std::size_t>(end) > curve.size()) return false;
    return std::any_of(curve.begin() + first, curve.begin() + end, [](double v) { return v != 0.0; });
}

void SpectraFormController::plotCenters_(int laser, fitFactoryAbstractClass* fitter) {
    SpectraAbstractClass* model = modelOf_(laser);
    if (model == nullptr) return;
    std::vector<double> centers, ranges;
    std::vector<int> alignment;
    std::vector<peak*> lines;
    model->getAllPeaks(lines);
    for (const peak* line : lines) {
        centers.push_back(line->getOrigParam(0));
        ranges.push_back(line->getRange());
    }
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    for (const basis* b : bases) {
        const double c = b->getOrigCenter();
        centers.push_back(c);
        ranges.push_back(b->getRange() > kMinBasisRange ? b->getRange() : 0.0);
        alignment.push_back(static_cast<int>(std::trunc(fitter->GHz2pts(c))));
    }

    const double minX = form->getMinFitXAxis();
    const double maxX = form->getMaxFitXAxis();
    std::size_t box = 0;
    for (std::size_t i = 0; i < centers.size(); ++i) {
        const double c = centers[i];
        const double r = ranges[i];
        const bool inside = minX <= c && c <= maxX;
        bool hair = false, ranged = false;
        switch (plotCenters) {
            case 1: hair = true; break;
            case 2: hair = inside; break;
            case 3: hair = inside; ranged = inside && r != 0.0; break;
            case 4: ranged = inside && r != 0.0; break;
            default: break;
        }
        if (hair) {
            if (i < form->crossHairs.size()) {
                form->PlotCrossHairs(form->crossHairs[i], c, r);
            } else {
                reportOnce_("hairs", "Spectrum display: the model has " + std::to_string(centers.size()) +
                                         " line centres; only the first " + std::to_string(kCrossHairs) +
                                         " are marked.");
            }
        }
        if (ranged) {
            if (box < form->rangeBoxes.size()) {
                form->PlotRangeBox(form->rangeBoxes[box++], c, r);
            } else {
                reportOnce_("boxes", "Spectrum display: more ranged line centres than the " +
                                         std::to_string(kRangeBoxes) + " range boxes; the rest get none.");
            }
        }
    }
    // Fewer than three alignment points leave the missing marks out.
    if (!alignment.empty()) {
        alignment.resize(3, 0);
        form->PlotPtsAlignment(alignment[0], alignment[1], alignment[2]);
    }
}
