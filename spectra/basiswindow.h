// A basis is fitted over the fit window of its model only: what it holds
// outside the frequencies that window sweeps never enters a fit. A basis
// that holds no absorption there (zeros, or a spectrum negated, whose values
// below 0 the reader turns into zeros) is fitted as a basis that absorbs
// nothing, and reports the floor or the scatter of the noise as a
// concentration. The smoothing basis is the transmitted intensity by which
// every basis is smoothed: where it is 0 no light passes, and every basis
// smoothed with it loses its absorption there.
#pragma once

#include <string>
#include <vector>

class SpectraAbstractClass;

// One message for each column of a basis of the model that cannot be fitted
// over the model's fit windows (window 0, and window 1 when the model fits
// two), the window's points of a spectrum of spectrumPoints points mapped to
// frequencies by the axis of five coefficients and to the basis's x by its
// reference stretch and shift:
//  - a fitted basis whose values there, as its file holds them, sum to 0 or
//    less (most of its magnitude there below 0);
//  - the smoothing basis, whose every value there must be above 0.
// Each names the basis-function file, the column, the window's points and
// frequencies, axisPath (the file of the coefficients) and what was found.
// Empty for a line model, and for a window or an axis that gives no
// frequency (other checks name those).
std::vector<std::string> basisColumnsWithoutAbsorption(SpectraAbstractClass& model,
                                                       const std::vector<double>& axisCoefficients,
                                                       int spectrumPoints, int laser, const std::string& axisPath);

// At start-up: writes each of those messages on standard error and, when
// there is one, ends the start-up (vrel::ShutDown with a failure status).
// axisCoefficients holds one row of coefficients per laser.
void refuseBasesWithoutAbsorption(SpectraAbstractClass& model,
                                  const std::vector<std::vector<double>>& axisCoefficients, int spectrumPoints,
                                  int laser, const std::string& axisPath);
