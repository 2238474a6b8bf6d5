// Line-shape functions of the absorption lines.
//
// Each gives the Voigt function K(X, Y) = Re w(X + iY) (or an approximation
// of it) in coordinates normalised by the Doppler width: X the distance from
// the line centre, Y the ratio of pressure to Doppler width. K integrates
// over X to sqrt(pi).
#pragma once

#include <cstdint>

// Line-shape function of a line.
enum lineshape : std::int32_t {
    LINESHAPE_CPF12 = 0,         // Voigt by Humlicek's CPF12 (value only)
    LINESHAPE_HUMDEV = 1,        // Voigt by the HUMDEV regions, with analytic derivatives
    LINESHAPE_FOUR_LORENTZ = 2,  // four generalized Lorentzians
    LINESHAPE_LORENTZ = 3        // Lorentz variant
};

namespace vrel::voigt {

// HUMDEV: K, L = Im w and the partial derivatives of K for Y >= 0. The
// Y-dependent coefficients of its regions are kept for the whole process
// and recomputed when Y changes (one unsynchronised set: event-loop thread
// only).
void humdev(double X, double Y, double& K, double& L, double& dKdX, double& dKdY);

// Humlicek's CPF12: K and L.
void cpf12(double X, double Y, double& K, double& L);

// Sum of four generalized Lorentzians approximating K.
double fourLorentz(double X, double Y);

// Lorentz profile (1/sqrt(pi)) Y / (X^2 + Y^2); for Y <= 1e-6 it is 1 within
// 1e-6 of the centre and 0 elsewhere.
double lorentzVariant(double X, double Y);

}  // namespace vrel::voigt
