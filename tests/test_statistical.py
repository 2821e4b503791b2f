import math

import numpy as np
import pytest

from conftest import core_math, internal_failure_type
from tidemark._lib.statistical import ets, inar, random_walk, sarima, seasonal

EMPTY = np.empty(0)


def rw(length=50, seed=1, dist=0, param=0.0, volatility=1.0):
    return random_walk(length, 0.1, volatility, 2.0, seed, dist, param)


def sarima_call(length=100, ar=EMPTY, ma=EMPTY, d=0, sd=0, s=12, mean=0.0, drift=0.0, std=1.0,
                burn=0, seed=3, dist=0, param=0.0):
    return sarima(length, ar, ma, d, sd, s, mean, drift, std, burn, seed, dist, param)


def ets_call(length=100, error=0, trend=0, season=0, m=4, level=10.0, b=0.0, init=EMPTY,
             alpha=0.2, beta=0.1, gamma=0.1, phi=0.9, damped=False, std=1.0, seed=5, dist=0,
             param=0.0):
    return ets(length, error, trend, season, m, level, b, init, alpha, beta, gamma, phi, damped,
               std, seed, dist, param)


GENERATORS = {
    "random_walk": rw,
    "seasonal": lambda **kw: seasonal(200, 12, 2.0, 0.01, 0.5, 1.0, kw.get("seed", 1)),
    "sarima": lambda **kw: sarima_call(ar=np.array([0.5, -0.2]), ma=np.array([0.3]), d=1,
                                       seed=kw.get("seed", 1)),
    "ets": lambda **kw: ets_call(error=1, trend=1, season=2, damped=True, std=0.05,
                                 seed=kw.get("seed", 1)),
    "inar": lambda **kw: inar(200, 2, np.array([0.3, 0.2]), 1, 3.0, 2.0, kw.get("seed", 1)),
}


@pytest.mark.parametrize("name", GENERATORS)
def test_same_seed_same_bits_other_seed_other_series(name):
    gen = GENERATORS[name]
    a, b, c = gen(seed=7), gen(seed=7), gen(seed=8)
    assert a.dtype == np.float64 and a.flags.c_contiguous
    assert a.tobytes() == b.tobytes()
    assert a.tobytes() != c.tobytes()


@pytest.mark.parametrize(
    "call",
    [lambda n: rw(length=n), lambda n: seasonal(n, 4, 1.0, 0.0, 0.0, 0.0, 1),
     lambda n: sarima_call(length=n), lambda n: ets_call(length=n),
     lambda n: inar(n, 1, np.array([0.5]), 0, 1.0, 0.0, 1)],
)
@pytest.mark.parametrize("length", [0, -5])
def test_length_must_be_positive(call, length):
    with pytest.raises(ValueError, match="^length must be > 0$"):
        call(length)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: seasonal(10, 0, 1.0, 0.0, 0.0, 0.0, 1), "seasonality_period must be > 0"),
        (lambda: ets_call(m=0), "seasonal_period must be > 0"),
        (lambda: inar(10, 0, np.array([0.5]), 0, 1.0, 0.0, 1), "p must be > 0"),
        (lambda: inar(10, 3, np.array([0.5]), 0, 1.0, 0.0, 1), "alpha_arr"),
        (lambda: sarima_call(d=-1), "d must be >= 0"),
        (lambda: sarima_call(sd=-1), "seasonal_d must be >= 0"),
        (lambda: sarima_call(sd=1, s=-12), "seasonal_period must be >= 0"),
        (lambda: sarima_call(burn=-1), "burn_in must be >= 0"),
        (lambda: sarima_call(length=2**31 - 1, burn=10), "32-bit"),
    ],
)
def test_validations_and_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: rw(dist=1, param=2.0), "Student's t df must be > 2 for finite variance"),
        (lambda: rw(dist=0, volatility=math.inf),
         "invalid normal params: std must be finite and >= 0"),
        (lambda: rw(dist=2, volatility=-1.0), "invalid laplace param: scale must be > 0"),
        (lambda: sarima_call(dist=3, std=0.0),
         "invalid uniform innovation param: scale must be > 0"),
        (lambda: inar(10, 1, np.array([0.5]), 0, math.nan, 0.0, 1),
         "invalid poisson param: lambda must be finite"),
        (lambda: inar(10, 1, np.array([0.5]), 1, 2.0, 0.0, 1),
         "invalid gamma params: shape and scale must be > 0 and finite"),
    ],
)
def test_refused_innovations_raise_internal_failure(call, message):
    with pytest.raises(internal_failure_type()) as info:
        call()
    assert str(info.value).startswith(message)


def test_random_walk_without_volatility_is_the_drift_line():
    out = random_walk(1000, 0.25, 0.0, 3.0, 9, 0, 0.0)
    assert np.allclose(out, 3.0 + 0.25 * np.arange(1, 1001))


def test_seasonal_without_noise_is_exact():
    n, period, amp, trend, base = 50, 7, 2.5, 0.1, 4.0
    out = seasonal(n, period, amp, trend, 0.0, base, 1)
    omega = 6.283185307179586 / period
    sin = core_math().sin
    expected = [((amp * sin(omega * i) + base) + trend * i) + 0.0 for i in range(n)]
    assert out.tolist() == expected


def test_seasonal_defaults_equal_explicit_normal():
    assert np.array_equal(seasonal(30, 5, 1.0, 0.0, 1.0, 0.0, 4),
                          seasonal(30, 5, 1.0, 0.0, 1.0, 0.0, 4, 0, 0.0))


def test_unlisted_innovation_codes_are_normal_and_ignore_param():
    base = rw(dist=0)
    for code, param in [(5, 0.0), (-1, 3.0), (0, math.nan)]:
        assert np.array_equal(rw(dist=code, param=param), base)


@pytest.mark.parametrize("code, param", [(1, 5.0), (2, 0.0), (3, 0.0), (4, 4.0), (0, 0.0)])
def test_innovations_are_standardised(code, param):
    steps = np.diff(random_walk(200_001, 0.0, 2.0, 0.0, 11, code, param))
    assert abs(steps.mean()) < 0.03
    assert abs(steps.std() - 2.0) < 0.06
    if code == 3:
        assert np.abs(steps).max() <= 2.0 * math.sqrt(3)
    if code == 4:
        assert ((steps - steps.mean()) ** 3).mean() > 0  # right-skewed


def test_sarima_white_noise_and_integration():
    noise = sarima_call(length=500, mean=5.0, seed=2)
    assert abs(noise.mean() - 5.0) < 0.2 and abs(noise.std() - 1.0) < 0.15
    # d = 1 adds drift before integrating: a random walk with drift
    walk = sarima_call(length=2000, d=1, drift=0.5, std=0.0, seed=2)
    assert np.allclose(np.diff(walk), 0.5)


def test_ets_constant_model_returns_the_level():
    out = ets_call(std=0.0)
    assert (out == 10.0).all()


def test_inar_counts_are_whole_and_non_negative():
    out = inar(20_000, 1, np.array([0.5]), 0, 2.0, 0.0, 3)
    assert (out >= 0).all() and (out == np.floor(out)).all()
    assert abs(out.mean() - 4.0) < 0.15
    same = inar(20_000, 1, np.array([0.5]), 7, 2.0, 1.0, 3)
    assert np.array_equal(same, inar(20_000, 1, np.array([0.5]), 1, 2.0, 1.0, 3))
