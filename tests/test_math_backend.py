"""One C math library serves the whole native core: llvm-libc where it was
installed at build time (the same bits on every machine), else the system
libm; the module keeps llvm-libc's symbols to itself."""

import ctypes
import ctypes.util
import glob
import os
import platform
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tidemark
from tidemark._lib import distributions as native

ROOT = Path(__file__).resolve().parents[1]

# Every libm function whose result may differ between libraries.
INEXACT = ("exp", "exp2", "exp10", "expm1", "log", "log2", "log10", "log1p", "pow", "sin",
           "cos", "tan", "sincos", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh",
           "asinh", "acosh", "atanh", "lgamma", "tgamma", "erf", "erfc", "cbrt", "hypot")
# What the math layer may import from the system libm (its fallback), and the
# functions that are exact in every libm.
LAYER = {"exp", "expm1", "log", "pow", "sin", "cos", "sincos", "tan", "atan", "tanh"}
EXACT = {"sqrt", "fabs", "floor", "ceil", "trunc", "round", "rint", "nearbyint", "lround",
         "llround", "fmax", "fmin", "fmod", "copysign", "nextafter", "ldexp", "frexp",
         "modf", "scalbn"}


def _module_path():
    import tidemark._lib as lib

    return Path(lib.__file__)


def _llvm_libc_expected():
    """libllvmlibc.a is installed and this CPU runs its code (x86-64-v3)."""
    if platform.machine() != "x86_64" or not glob.glob("/usr/lib/llvm-*/lib/libllvmlibc.a"):
        return False
    cpuinfo = Path("/proc/cpuinfo").read_text()
    flags = set(re.search(r"^flags\s*:(.*)$", cpuinfo, re.M).group(1).split())
    return {"avx", "avx2", "fma", "bmi1", "bmi2"} <= flags


LLVM_LIBC = tidemark.math_backend().startswith("llvm-libc ")
portable_only = pytest.mark.skipif(
    not LLVM_LIBC, reason="the system libm's results depend on the library and the CPU")


def _strip_comments_and_strings(text):
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def test_the_core_calls_libm_only_through_the_math_layer():
    call = re.compile(r"(?<![\w.:>])(?:std::|::)?(?:__builtin_)?(" + "|".join(INEXACT) +
                      r")[fl]?\s*\(")
    found = []
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or "math" in path.relative_to(ROOT).parts[1:2]:
            continue
        for n, line in enumerate(_strip_comments_and_strings(path.read_text()).splitlines(), 1):
            found += [f"{path.relative_to(ROOT)}:{n}: {m.group(0)}" for m in call.finditer(line)]
    assert not found, "call these through src/math/math.hpp:\n" + "\n".join(found)


def _dynamic_symbols(*flags):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run([nm, "-D", *flags, str(_module_path())], capture_output=True,
                         text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def test_the_module_imports_no_other_libm_function_and_exports_none():
    imported = _dynamic_symbols("--undefined-only") & (set(INEXACT) | EXACT)
    assert imported <= LAYER | EXACT, imported - LAYER - EXACT
    exported = _dynamic_symbols("--defined-only")
    assert not exported & (set(INEXACT) | EXACT)
    assert not [s for s in exported if "llvm" in s.lower()]


def test_llvm_libc_does_not_stand_in_for_the_process_libm():
    # Symbols looked up through the module are the system libm's, so NumPy
    # and everyone else keep the library they were built against.
    module = ctypes.CDLL(str(_module_path()))
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    for name in ("exp", "log", "sin", "pow"):
        assert (ctypes.cast(getattr(module, name), ctypes.c_void_p).value
                == ctypes.cast(getattr(libm, name), ctypes.c_void_p).value)
    with pytest.raises(AttributeError):
        module.tidemark_llvm_libc_exp


def test_numpy_math_is_the_same_with_the_module_loaded_first_and_global():
    code = """if True:
        import hashlib, os, sys
        if sys.argv[1] == "with":
            sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW)
            import tidemark._lib
        import numpy as np
        x = np.random.default_rng(1).uniform(-30, 30, 100_000)
        y = np.abs(x) + 0.5
        out = [np.exp(x), np.log(y), np.sin(x), np.cos(x), np.tan(x), np.arctan(x),
               np.tanh(x), np.expm1(x), np.power(y, x / 10)]
        sys.stdout.write(hashlib.sha256(np.concatenate(out).tobytes()).hexdigest())
    """
    runs = [subprocess.run([sys.executable, "-c", code, arg], capture_output=True, text=True,
                           check=True).stdout for arg in ("with", "without")]
    assert runs[0] == runs[1] and runs[0]


def test_the_backend_is_llvm_libc_wherever_it_is_installed():
    name = tidemark.math_backend()
    assert name == native.math_backend()
    assert "math_backend" not in native.__all__
    if _llvm_libc_expected():
        assert name.startswith("llvm-libc "), (
            f"{name}: libllvmlibc.a is installed but this build does not use it; "
            "reinstall tidemark")
    else:
        assert re.fullmatch(r"system libm \(.+; .+\)", name), name


NO_FMA = "glibc.cpu.hwcaps=-AVX2,-FMA"


@portable_only
def test_series_do_not_depend_on_glibcs_cpu_dispatch():
    # glibc picks exp, log, pow, sin ... variants by CPU features; this
    # setting gives the ones a CPU without FMA and AVX2 gets.  300 series of
    # every batch code, every pattern step.
    def run(*args, tunables=None):
        env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
        if tunables:
            env["GLIBC_TUNABLES"] = tunables
        return subprocess.run([sys.executable, *args], env=env, capture_output=True, text=True,
                              check=True).stdout

    # The setting takes effect: glibc's own sin of this input changes with it.
    libm_sin = ("import ctypes, ctypes.util; m = ctypes.CDLL(ctypes.util.find_library('m')); "
                "m.sin.restype = ctypes.c_double; m.sin.argtypes = [ctypes.c_double]; "
                "print(m.sin(float.fromhex('0x1.7a400acba731cp+5')).hex())")
    assert run("-c", libm_sin) != run("-c", libm_sin, tunables=NO_FMA)
    digest = (str(ROOT / "tests" / "math_digest.py"), "300")
    normal = run(*digest)
    assert len(normal.splitlines()) == 27
    assert run(*digest, tunables=NO_FMA) == normal


@portable_only
def test_exp_and_log_of_the_distributions_are_correctly_rounded():
    mp = pytest.importorskip("mpmath")
    mp.mp.prec = 200
    rng = np.random.default_rng(26)
    # expon_ppf is -log(1 - u) * scale; 1 - u is exact for u in [0.5, 1).
    u = rng.uniform(0.5, 1.0, 2000)
    got = native.expon_ppf(u, 1.0)
    expected = [-float(mp.log(mp.mpf(1.0 - v))) for v in u]
    assert got.tolist() == expected
    # lognorm_ppf is exp(norm_ppf(u) * s) * scale.
    u = rng.uniform(0.0, 1.0, 2000)
    for s in (0.7, 60.0):
        got = native.lognorm_ppf(u, s, 1.0)
        expected = [float(mp.exp(mp.mpf(z))) for z in native.norm_ppf(u) * s]
        assert got.tolist() == expected
