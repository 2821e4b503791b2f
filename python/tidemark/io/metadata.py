"""What a dataset file says about itself."""

from __future__ import annotations

import json
from typing import Any

from tidemark.description import Plan
from tidemark.generation import code_names

FORMAT_VERSION = 1
METADATA_FILE = "metadata.json"
SEED_DERIVATION = ("series i: numpy.random.SeedSequence(seed, spawn_key=(i,))"
                   ".generate_state(5, numpy.uint64) -> [length word, generator seed, "
                   "changepoint seed, anomaly seed, missing-value seed]; length = "
                   "min + (((word >> 32) * (max - min + 1)) >> 32)")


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
        "generators": {str(k): v for k, v in sorted(code_names(plan).items())},
                "seed_derivation": SEED_DERIVATION,
        "config": plan.describe(),
    }
    if fmt == "parquet":
        meta["n_shards"] = plan.n_shards
        meta["shards"] = [shard_name(k) for k in range(plan.n_shards)]
    return meta


def to_json(meta) -> str:
    return json.dumps(meta, indent=1) + "\n"


def shard_name(k: int) -> str:
    return f"part-{k:05d}.parquet"
