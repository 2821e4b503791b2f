import math
from statistics import NormalDist

import numpy as np
import pytest

import tidemark
from tidemark._lib import distributions as d

FUNCTIONS = [
    (d.norm_cdf, ()),
    (d.norm_ppf, ()),
    (d.t_cdf, (5.0,)),
    (d.gamma_ppf, (2.0, 1.5)),
    (d.expon_ppf, (2.0,)),
    (d.lognorm_ppf, (0.5, 3.0)),
    (d.uniform_ppf, (1.0, 2.0)),
]


@pytest.mark.parametrize("fn, params", FUNCTIONS)
def test_shapes_and_empty_inputs(fn, params):
    u = np.linspace(0.01, 0.99, 37)
    out = fn(u, *params)
    assert out.dtype == np.float64 and out.shape == u.shape
    assert fn(np.empty(0), *params).shape == (0,)


@pytest.mark.parametrize("fn, params", FUNCTIONS)
def test_scalars_lists_and_other_dtypes_are_refused(fn, params):
    for bad in (0.5, [0.5], np.array([1, 2], dtype=np.int64), np.zeros((2, 2))):
        with pytest.raises(TypeError):
            fn(bad, *params)


def test_normal_edge_values():
    cdf = d.norm_cdf(np.array([0.0, math.inf, -math.inf, math.nan]))
    assert cdf[0] == pytest.approx(0.5000000005, abs=1e-16)
    assert cdf[1] == 1.0 and cdf[2] == 0.0 and math.isnan(cdf[3])
    ppf = d.norm_ppf(np.array([0.5, 0.0, 1.0, 1.5]))
    assert ppf[0] == 0.0 and np.isnan(ppf[1:]).all()


def test_accuracy_against_closed_forms():
    x = np.linspace(-6, 6, 241)
    exact = np.array([0.5 * math.erfc(-v / math.sqrt(2)) for v in x])
    assert np.max(np.abs(d.norm_cdf(x) - exact)) < 2e-7
    p = np.linspace(1e-6, 1 - 1e-6, 1001)
    ref = np.array([NormalDist().inv_cdf(v) for v in p])
    assert np.max(np.abs(d.norm_ppf(p) - ref) / np.maximum(np.abs(ref), 1.0)) < 1.2e-9


def test_t_cdf_symmetry_and_centre():
    x = np.linspace(0.1, 8.0, 80)
    for df in (2.5, 7.0, 60.0):
        assert (d.t_cdf(np.zeros(3), df) == 0.5).all()
        assert np.allclose(d.t_cdf(-x, df), 1.0 - d.t_cdf(x, df), atol=1e-15)
    # df = 1 is the Cauchy distribution
    assert np.allclose(d.t_cdf(x, 1.0), 0.5 + np.arctan(x) / math.pi, atol=1e-12)


def test_t_cdf_input_that_used_to_recurse_forever():
    out = d.t_cdf(np.array([1.7037370435636818]), 59.67757680656745)
    assert np.isfinite(out).all() and 0.95 < out[0] < 0.96


def test_gamma_ppf_inverts_the_exponential_case():
    u = np.linspace(0.01, 0.99, 99)
    assert np.allclose(d.gamma_ppf(u, 1.0, 2.0), -2.0 * np.log1p(-u), rtol=1e-9)


def test_simple_quantiles():
    e = d.expon_ppf(np.array([0.0, 1.0]), 3.0)
    assert e[0] == 0.0 and math.copysign(1, e[0]) == -1.0 and e[1] == math.inf
    assert d.lognorm_ppf(np.array([0.5]), 0.7, 4.0)[0] == 4.0
    assert d.uniform_ppf(np.array([0.0, 1.0, 2.0]), 1.0, 3.0).tolist() == [1.0, 4.0, 7.0]


@pytest.mark.parametrize("a", [0.3, 0.5, 1.0, 2.0, 3.0, 10.0])
def test_gamma_ppf_lower_tail_matches_scipy(a):
    stats = pytest.importorskip("scipy.stats")
    u = np.concatenate([np.logspace(-150, -2, 300), np.random.default_rng(5).random(20_000)])
    ours = d.gamma_ppf(u, a, 1.5)
    ref = stats.gamma.ppf(u, a, scale=1.5)
    normal = ref > 1e-300  # subnormal quantiles carry fewer digits on both sides
    np.testing.assert_allclose(ours[normal], ref[normal], rtol=1e-9)



# --- gamma_ppf: large shapes, and the quantiles the iteration cannot reach ---

@pytest.mark.skipif(not tidemark.math_backend().startswith("llvm-libc "),
                    reason="the system libm's results depend on the library and the CPU")
def test_gamma_ppf_keeps_its_bits_where_the_series_converges():
    # The digest of these outputs from the build before large shapes were
    # mended (with the portable math library): up to a = 500 the series and
    # the continued fraction always converge within their 200 terms, so
    # nothing may change there.
    import hashlib

    shapes = np.concatenate([np.logspace(-3, np.log10(500), 60), [1.0, 2.5, 30.0, 100.0, 499.0]])
    p = np.concatenate([np.logspace(-300, -1, 120), np.linspace(0.0, 1.0, 201)[1:-1],
                        1.0 - np.logspace(-15, -1, 60), [np.nan, -0.5, 1.5, 5e-324]])
    digest = hashlib.sha256()
    for a in shapes:
        for theta in (1.0, 1.5, 1e-3, 1e3):
            digest.update(d.gamma_ppf(p, a, theta).tobytes())
    assert digest.hexdigest() == "eef1ebc882dd9dbad8592cbd5b7ab765d6ecf289599c2cfee41642ce84a2bedd"


@pytest.mark.parametrize("theta", [1.0, 0.37])
def test_gamma_ppf_matches_scipy_from_tiny_to_huge_shapes(theta):
    # Below p = 1e-5 SciPy's own quantile drifts for shapes of 1e6 and more
    # (by 1e-5 relative at a = 1e9, its CDF there is off by a factor of 3);
    # those tails are checked against mpmath below.  Above 1 - 1e-6, P's
    # rounding near 1 limits the written iteration.
    stats = pytest.importorskip("scipy.stats")
    p = np.concatenate([np.logspace(-5, -1, 30), np.linspace(0.01, 0.99, 99),
                        1 - np.logspace(-6, -2, 15)])
    for a in np.logspace(-3, 9, 37):
        ours = d.gamma_ppf(p, a, theta)
        ref = stats.gamma.ppf(p, a, scale=theta)
        normal = ref > 1e-300  # subnormal quantiles carry fewer digits on both sides
        np.testing.assert_allclose(ours[normal], ref[normal], rtol=1e-9, err_msg=f"a = {a}")


# Quantiles solved with mpmath at 40 digits (P from its hypergeometric series).
MPMATH_QUANTILES = [
    (1e3, 1e-250, 272.8843579606786),
    (1e4, 1e-300, 6737.687191590329),
    (1e6, 1e-6, 995253.7719775001),
    (1e7, 1e-12, 9977771.167643229),
    (1e7, 0.0633, 9995169.598032285),
    (1e9, 1e-12, 999777566.2505428),
    (1e9, 1e-100, 999327424.8421106),
]


@pytest.mark.parametrize("a, p, quantile", MPMATH_QUANTILES)
def test_gamma_ppf_far_tails_of_large_shapes(a, p, quantile):
    # Near y = a the series needs about 8·sqrt(a) terms; far in the lower
    # tail Newton steps on P crawl.  Both used to end far from the quantile
    # (at a = 1e7 the 0.0633 quantile came out as the median).
    assert d.gamma_ppf(np.array([p]), a, 2.0)[0] == pytest.approx(2.0 * quantile, rel=1e-13)


def test_gamma_ppf_median_of_a_large_shape():
    # The median of Gamma(a) is a - 1/3 + 8/(405 a) + O(1/a^2).
    for a in (1e5, 1e7, 1e9):
        assert d.gamma_ppf(np.array([0.5]), a, 1.0)[0] == pytest.approx(
            a - 1 / 3 + 8 / (405 * a), rel=1e-14, abs=1e-6)


def test_gamma_ppf_values_the_iteration_cannot_reach():
    inner = np.array([1e-300, 1e-10, 0.5, 0.999])
    # A subnormal shape puts all the mass nearer to 0 than any double.
    for a in (5e-324, 1e-310, 2e-308):
        assert (d.gamma_ppf(inner, a, 3.0) == 0.0).all()
    # An infinite scale stretches every positive quantile to infinity.
    assert (d.gamma_ppf(inner, 2.0, math.inf) == math.inf).all()
    assert math.isnan(d.gamma_ppf(np.array([0.0]), 2.0, math.inf)[0])  # 0 * inf
    # The ends of the distribution.
    for a, theta in ((0.5, 1.0), (2.0, 3.0), (1e7, 0.5)):
        assert d.gamma_ppf(np.array([0.0, 1.0]), a, theta).tolist() == [0.0, math.inf]


def test_copula_gamma_marginals_of_a_large_shape():
    stats = pytest.importorskip("scipy.stats")
    from tidemark._lib.multivariate import copula

    args = (2000, 1, 0, 0.0, np.array([1.0]))
    u = copula(*args, 3, 0.0, 1.0, 17)  # the clamped uniforms themselves
    x = copula(*args, 4, 1e7, 1.0, 17)
    assert np.array_equal(x, d.gamma_ppf(u, 1e7, 1.0))
    assert u.min() > 1e-5  # where SciPy's quantile is exact for this shape
    np.testing.assert_allclose(x, stats.gamma.ppf(u, 1e7), rtol=1e-9)


def test_gamma_expansion_coefficients_are_the_derived_ones():
    # The large-shape expansion's table must be what its generator derives
    # at 60 digits: its series lose most digits to cancellation, so values
    # computed in the build's long double would differ between platforms.
    import importlib.util
    import re
    from pathlib import Path

    pytest.importorskip("mpmath")
    root = Path(__file__).resolve().parents[1]
    spec = importlib.util.spec_from_file_location(
        "gamma_expansion_coefficients", root / "tools" / "gamma_expansion_coefficients.py")
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    source = (root / "src" / "distributions" / "gamma_asymptotic.cpp").read_text()
    table = re.search(r"kCoefficients\[kOrders\]\[kTerms\] = \{(.*?)\n\};", source, re.S).group(1)
    values = [float.fromhex(v) if "0x" in v else float(v)
              for v in re.findall(r"-?0x[0-9a-f.]+p[-+]?\d+|0\.0", table)]
    assert values == [v for row in generator.coefficients() for v in row]
