"""Datasets that verify themselves: `tidemark verify` against `tidemark
generate` on the same dataset (regenerating is most of verifying); what the
checksum column adds to a write, end to end (the same run with the column
left out of the records) and alone (against generating the chunk it is
computed for; the cheapest generator, so the largest share). Both sides in
this process, timed back to back."""

import contextlib
import io
import os
import tempfile

from harness import Case, Row, missing_modules

N_SERIES = int(os.environ.get("TIDEMARK_BENCH_SERIES", 200_000)) // 10
CHUNK = 4096
FLAGS = ["--generator", "random_walk", "--length", "256:1024",
         "--changepoints", "2", "--anomaly-fraction", "0.01", "--missing-rate", "0.05",
         "--format", "parquet", "-q"]
_state = {}


def _generate(target: str) -> None:
    from tidemark.cli import main

    with contextlib.redirect_stdout(io.StringIO()):
        rc = main(["generate", *FLAGS, "--n-series", str(N_SERIES), "--force",
                   "-o", target])
    assert rc == 0


def _dataset() -> str:
    if "dir" not in _state:
        _state["tmp"] = tempfile.TemporaryDirectory()
        _state["dir"] = os.path.join(_state["tmp"].name, "d")
        _generate(_state["dir"])
    return _state["dir"]


def _generate_without_checksums() -> None:
    from tidemark import generation

    every = generation.FIELDS
    generation.FIELDS = tuple(f for f in every if f.name != "checksum")
    try:
        _generate(_dataset() + "-without")
    finally:
        generation.FIELDS = every


def _verify() -> None:
    from tidemark.verify import verify

    assert verify(_dataset()).ok


def _chunk():
    if "chunk" not in _state:
        import tidemark
        from tidemark.generation import generate_chunk

        plan = tidemark.load_dataset(_dataset()).plan
        _state["plan"] = plan
        _state["chunk"] = generate_chunk(plan, 0, CHUNK)
    return _state["chunk"]


def _checksums() -> None:
    from tidemark.generation import FIELDS

    next(f for f in FIELDS if f.name == "checksum").get(_chunk())


def _generate_chunk() -> None:
    from tidemark.generation import generate_chunk

    _chunk()
    generate_chunk(_state["plan"], 0, CHUNK)


CASES = [
    Case(f"verify: {N_SERIES:,} x 256-1024 Parquet, verify / generate", _verify,
         lambda: _generate(_dataset() + "-again"), target="≤ 1.5", requires=("pyarrow",),
         per_item=(N_SERIES, "series"), max_repeats=3),
    Case(f"checksum: generate {N_SERIES:,} x 256-1024 -> Parquet, with / without the column",
         lambda: _generate(_dataset() + "-again"), _generate_without_checksums,
         target="≤ 1.05", requires=("pyarrow",), per_item=(N_SERIES, "series"),
         max_repeats=3),
    Case(f"checksum: {CHUNK:,} series x 256-1024, checksums / generating the chunk",
         _checksums, _generate_chunk, target="≤ 0.15", requires=("pyarrow",),
         per_item=(CHUNK, "series")),
]
