"""Time two builds of the native module against each other in one process.

    python bench/compare_builds.py OLD.so NEW.so [--filter SUBSTRING ...] [--repeats N]

OLD.so and NEW.so are two builds of tidemark._lib (for example the installed
module of two virtual environments, copied aside). Each is loaded under the
name tidemark._lib in turn and the benchmark cases are imported afresh for
it, so every row's "ours" callable exists once per build; the two are then
timed alternately, best of N, in process CPU time (steadier than wall time on
a shared machine; it adds up every thread of the process). The Python package
is the one installed beside this interpreter.
"""

from __future__ import annotations

import argparse
import gc
import importlib.machinery
import importlib.util
import os
import sys
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Case  # noqa: E402


def load_build(path: str) -> tuple[str, dict]:
    """(math backend, {row name: our callable}) with `path` as tidemark._lib."""
    for name in [n for n in sys.modules if n.startswith(("tidemark.", "cases"))]:
        del sys.modules[name]
    loader = importlib.machinery.ExtensionFileLoader("tidemark._lib", path)
    spec = importlib.util.spec_from_file_location("tidemark._lib", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules["tidemark._lib"] = module
    loader.exec_module(module)
    import tidemark

    tidemark._lib = module
    from cases import all_cases

    backend = getattr(module.distributions, "math_backend", lambda: "(not reported)")()
    return backend, {c.name: c.ours for c in all_cases() if isinstance(c, Case)}


def best_times(old, new, repeats: int) -> tuple[float, float]:
    old(), new()  # warm up
    times: dict = {old: [], new: []}
    for r in range(repeats):
        for f in (old, new) if r % 2 == 0 else (new, old):
            gc.collect()
            t0 = time.process_time()
            f()
            times[f].append(time.process_time() - t0)
    return min(times[old]), min(times[new])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--filter", action="append", default=[],
                        help="only rows whose name contains this (repeatable)")
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    old_backend, old = load_build(args.old)
    new_backend, new = load_build(args.new)
    print(f"old: {args.old} (math: {old_backend})\nnew: {args.new} (math: {new_backend})")
    print(f"best of {args.repeats}, alternating, process CPU time\n")
    print("| benchmark | old | new | new / old |\n|---|---|---|---|")
    for name, ours in new.items():
        if name not in old or (args.filter and not any(f in name for f in args.filter)):
            continue
        t_old, t_new = best_times(old[name], ours, args.repeats)
        print(f"| {name} | {t_old * 1e3:.3g} ms | {t_new * 1e3:.3g} ms | {t_new / t_old:.3f} |",
              flush=True)


if __name__ == "__main__":
    main()
