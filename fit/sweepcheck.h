// A line or basis whose concentration is reported must lie inside the
// frequencies its laser sweeps over the fit window: of a line outside it
// the spectrum holds at most a far wing, and the area fitted to that is no
// measurement of the gas. A damaged axis (a coefficient of the wrong sign or
// size in the hardware file) moves the whole sweep away from the lines.
#pragma once

#include <string>
#include <vector>

class SpectraAbstractClass;

// Writes one line to standard error for each reported element of the model
// whose centre lies outside the frequencies that the axis of five
// coefficients gives the points of the fit window (first, length), naming
// the definition file, the element, its centre, the window's frequencies
// and the file of the axis coefficients; an axis that gives the window a
// single frequency (or none) leaves every reported element outside and is
// named once. Returns how many elements lie outside.
int reportElementsOutsideSweep(SpectraAbstractClass& model, const std::vector<double>& axisCoefficients, int first,
                               int length, int laser, const std::string& definitionPath,
                               const std::string& axisPath);
