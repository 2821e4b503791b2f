import functools
import math
import os

import numpy as np
import pytest

# True in tools/sanitize.sh's run, which preloads the AddressSanitizer runtime:
# that runtime reserves terabytes of address space, so tests that cap the
# address space cannot run there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture
def series():
    """A fresh, writeable float64 series of 100 values."""
    return np.linspace(0.0, 9.9, 100)


def internal_failure_type():
    """The native InternalFailure class, obtained by provoking one."""
    from tidemark._lib.statistical import random_walk

    try:
        random_walk(1, 0.0, 1.0, 0.0, 0, 1, 2.0)
    except BaseException as exc:  # noqa: BLE001 - that is the point
        return type(exc)
    raise AssertionError("expected an InternalFailure")


class CoreMath:
    """exp, expm1, log, sin, cos and tanh as the native core evaluates them,
    for tests that replay a computation bit for bit: correctly rounded
    (mpmath at 200 bits) where llvm-libc serves the core, with tanh by the
    core's formula on that expm1; the system libm (Python's math) otherwise.
    For results in the normal range (a subnormal one would be rounded twice).
    """

    def __init__(self):
        import tidemark

        self.correctly_rounded = tidemark.math_backend().startswith("llvm-libc ")
        if self.correctly_rounded:
            self._mp = pytest.importorskip("mpmath")
        else:
            for name in ("exp", "expm1", "log", "sin", "cos", "tanh"):
                setattr(self, name, getattr(math, name))

    def _rounded(self, fn, x):
        with self._mp.workprec(200):
            return float(fn(self._mp.mpf(x)))

    def exp(self, x):
        return self._rounded(self._mp.exp, x)

    def expm1(self, x):
        return self._rounded(self._mp.expm1, x)

    def log(self, x):
        return self._rounded(self._mp.log, x)

    def sin(self, x):
        return self._rounded(self._mp.sin, x)

    def cos(self, x):
        return self._rounded(self._mp.cos, x)

    def tanh(self, x):
        ax = abs(x)
        if ax < 2.0**-28:
            return x
        if ax < 1.0:
            t = self.expm1(-2.0 * ax)
            r = -t / (t + 2.0)
        elif ax < 22.0:
            t = self.expm1(2.0 * ax)
            r = 1.0 - 2.0 / (t + 2.0)
        elif ax == ax:
            r = 1.0
        else:
            return x + x
        return math.copysign(r, x)


@functools.cache
def core_math():
    """The CoreMath of this build (imports the native module on first use;
    skips the test where the reference needs mpmath and it is missing)."""
    return CoreMath()
