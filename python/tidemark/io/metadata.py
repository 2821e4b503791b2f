"""What a dataset file says about itself.

Every file (each shard of a directory, the .npz archive) carries the same
metadata: a directory of shards holds nothing but its shards, so that every
reader opens it as it is.
"""

from __future__ import annotations

import json
from typing import Any

from tidemark.description import Plan
from tidemark.generation import fields, generator_names

# 2: metadata inside the shards only, calendar columns, interleaved order,
# string item ids, Arrow IPC shards, column names shared by every format.
FORMAT_VERSION = 3
EXTENSIONS = {"parquet": ".parquet", "arrow": ".arrow", "npz": ".npz"}
SEED_DERIVATION = ("series i: numpy.random.SeedSequence(seed, spawn_key=(i,))"
                   ".generate_state(6, numpy.uint64) -> [length word, generator seed, "
                   "changepoint seed, anomaly seed, missing-value seed, start word]; length = "
                   "min + (((word >> 32) * (max - min + 1)) >> 32); start = k-th point of the "
                   "group's grid of starts, k = ((word >> 32) * points) >> 32")


def _version() -> str:
    from tidemark import __version__
    return __version__


def metadata(plan: Plan, fmt: str) -> dict[str, Any]:
    """What a dataset file says about itself; identical for every shard."""
    meta = {
        "tidemark_version": _version(),
        "format_version": FORMAT_VERSION,
        "format": fmt,
        "seed": plan.seed,
        "n_series": plan.total,
        "generators": generator_names(plan),
        "columns": [f.name for f in fields(plan)],
        "seed_derivation": SEED_DERIVATION,
        "config": plan.describe(),
    }
    if fmt != "npz":
        meta["n_shards"] = plan.n_shards
    return meta


def to_json(meta) -> str:
    return json.dumps(meta, indent=1) + "\n"


def shard_name(k: int, fmt: str, n_shards: int) -> str:
    """Shard file names sort in shard order: one width for the whole dataset."""
    width = max(5, len(str(max(n_shards - 1, 0))))
    return f"part-{k:0{width}d}{EXTENSIONS[fmt]}"
