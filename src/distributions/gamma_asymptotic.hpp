// The regularised incomplete gamma functions for large shapes near their
// centre, by Temme's uniform asymptotic expansion.
//
// There the series of P and the continued fraction of Q converge only after
// about 8·√a terms, far beyond their fixed term budget; the expansion needs
// a few terms whatever the shape.  With λ = y / a and
// η = sign(λ − 1)·√(2(λ − 1 − ln λ)):
//
//   Q(a, y) = ½·erfc(η·√(a/2)) + R,   P(a, y) = ½·erfc(−η·√(a/2)) − R,
//   R = e^(−aη²/2) / √(2πa) · Σₖ cₖ(η)·a^(−k),
//
// with c₀(η) = 1/(λ − 1) − 1/η and cₖ(η) = (1/η)·c′ₖ₋₁(η) + (−1)ᵏ·gₖ/(λ − 1),
// gₖ the coefficients of Stirling's series of Γ.  Each cₖ is evaluated from
// its Taylor series in η, whose coefficients are derived once, on first use,
// from the reversion of η²/2 = λ − 1 − ln λ.
#pragma once

#include <optional>

namespace tidemark::gamma_asymptotic {

// P(a, y), or nothing where the expansion is not accurate to about 1e-15
// (small shapes, y far from a, non-finite arguments).
std::optional<double> lower(double a, double y);

// Q(a, y) = 1 − P(a, y), with the same domain.
std::optional<double> upper(double a, double y);

}  // namespace tidemark::gamma_asymptotic
