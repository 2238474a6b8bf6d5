// What every timer tick does for the gas handling after the operator
// prompts: the valve sequencer steps on the cell pressure, the manifold runs
// during continuous flows only, the dryer steps, the loggers average the
// rate's number of fits, and without the board the sequencer is given the
// simulated pressure of its current step.
#pragma once

struct VRELDAQType;

// The cell pressure now (Torr), or `fallback` without sensors.
double tickCellPressure(const VRELDAQType* pS, double fallback = 0.0);

// One tick's valve, manifold, dryer and averaging steps; `onBoard` when the
// spectra come from the board.
void runTickPolicy(VRELDAQType* pS, bool onBoard);
