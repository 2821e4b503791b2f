"""Coefficients of the uniform asymptotic expansion of the incomplete gamma
functions used by src/distributions/gamma_asymptotic.cpp, at 60 digits.

    python tools/gamma_expansion_coefficients.py   # prints the C++ table

Their series lose most of their digits to cancellation (in 80-bit long
double the last ones come out with no correct digit at all, and another
platform's long double gives other values), so they are derived once here,
rounded to the nearest double and kept as a table: the same bits on every
machine.  A test checks that the table is what this script gives.
"""

from __future__ import annotations

import mpmath as mp

REVERSION_TERMS = 40  # Taylor terms of lambda(eta) - 1
ORDERS = 8            # c_0 ... c_7
TERMS = 26            # Taylor terms kept of each c_k


def _reversion():
    """mu(eta) = lambda - 1 from mu - ln(1 + mu) = eta^2 / 2, whose derivative
    mu' mu = eta (1 + mu) gives each coefficient from the earlier ones."""
    m = [mp.mpf(0)] * (REVERSION_TERMS + 2)
    m[1] = mp.mpf(1)
    for n in range(2, REVERSION_TERMS + 1):
        cross = sum(i * m[i] * m[n + 1 - i] for i in range(2, n))
        m[n] = (m[n - 1] - cross) / (n + 1)
    return m


def _stirling():
    """g_k of Gamma(z) ~ sqrt(2 pi / z) (z/e)^z sum g_k z^-k."""
    bernoulli = [mp.bernoulli(2 * k) for k in range(1, ORDERS)]
    log_series = [mp.mpf(0)] * ORDERS
    for k in range(1, ORDERS):
        if 2 * k - 1 < ORDERS:
            log_series[2 * k - 1] = bernoulli[k - 1] / (2 * k * (2 * k - 1))
    g = [mp.mpf(1)] + [mp.mpf(0)] * (ORDERS - 1)
    for n in range(1, ORDERS):
        g[n] = sum(i * log_series[i] * g[n - i] for i in range(1, n + 1)) / n
    return g


def coefficients() -> list[list[float]]:
    """c[k][j]: the coefficient of eta^j in c_k(eta), rounded to double."""
    with mp.workdps(60):
        m = _reversion()
        # 1/mu = (1/eta) B(eta) with B = 1 / (mu/eta).
        b = [mp.mpf(1)] + [mp.mpf(0)] * (REVERSION_TERMS - 1)
        for n in range(1, REVERSION_TERMS):
            b[n] = -sum(m[i + 1] * b[n - i] for i in range(1, n + 1))
        g = _stirling()
        # c_0 = (B - 1)/eta; c_k = (1/eta) c'_(k-1) + (-1)^k g_k B/eta.
        available = REVERSION_TERMS - 1
        c = [[mp.mpf(0)] * available for _ in range(ORDERS)]
        for j in range(available):
            c[0][j] = b[j + 1]
        for k in range(1, ORDERS):
            sign_g = (1 if k % 2 == 0 else -1) * g[k]
            for j in range(available - 2 * (k - 1) - 2):
                c[k][j] = (j + 2) * c[k - 1][j + 2] + sign_g * b[j + 1]
        return [[float(c[k][j]) for j in range(TERMS)] for k in range(ORDERS)]


def cpp_table() -> str:
    rows = []
    for row in coefficients():
        cells = [float.hex(v) if v else "0.0" for v in row]
        lines = ["      " + ", ".join(cells[i:i + 3]) for i in range(0, len(cells), 3)]
        rows.append("    {\n" + ",\n".join(lines) + "},")
    return "\n".join(rows)


if __name__ == "__main__":
    print(cpp_table())
