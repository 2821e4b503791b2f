"""Writing the shards of one dataset on a Dask cluster.

Each shard is an independent task: its series' seeds depend only on the
master seed and the series index, and the series at each position of the
file only on the description, so a shard written by any worker has exactly
the bytes of the same shard written by ``tidemark generate``.

    from dask.distributed import Client
    from tidemark.distributed import generate_on_dask

    with Client("scheduler:8786") as client:
        generate_on_dask("dataset.toml", "/shared/dataset", client)

The output directory must be reachable under the same path from every
worker (a shared file system).  Shards are written straight into it, each
under a temporary name renamed when complete.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from tidemark.description import Plan, plan_from_config, read_config
from tidemark.errors import require
from tidemark.io.shards import prepare_directory, write_shards


def _plan(description) -> Plan:
    if isinstance(description, Plan):
        return description
    if isinstance(description, (str, Path)):
        return plan_from_config(read_config(str(description)))
    return plan_from_config(description)


def _write_one(description: dict[str, Any], fmt: str, compression: str | None,
               directory: str, k: int, n_workers: int) -> str:
    plan = plan_from_config(description)
    plan.n_workers = n_workers
    plan.compression = compression
    return str(write_shards(plan, fmt, Path(directory), [k], lanes=1)[0])


def generate_on_dask(description, directory, client=None, shards=None, n_workers: int = 1,
                     force: bool = False, fmt: str | None = None) -> list[str]:
    """Write the shards of a dataset as Dask tasks; returns their paths.

    ``description``: a TOML path, a description dict or a Plan.
    ``client``: a ``dask.distributed.Client`` (default: the current one).
    ``shards``: the shard indices to write (default: all).
    ``n_workers``: native threads per task (0 = all processors of the worker).
    ``fmt``: "parquet" or "arrow" (default: the description's format, else parquet).
    """
    require("pyarrow", "parquet", "Parquet output")
    distributed = require("dask.distributed", "dask", "generate_on_dask")
    plan = _plan(description)
    fmt = fmt or (plan.format if plan.format in ("parquet", "arrow") else "parquet")
    directory = Path(directory).absolute()
    prepare_directory(plan, fmt, directory, force)
    client = client or distributed.get_client()
    ks = list(range(plan.n_shards)) if shards is None else list(shards)
    resolved = plan.describe()
    futures = client.map(_write_one, [resolved] * len(ks), [fmt] * len(ks),
                         [plan.compression] * len(ks), [str(directory)] * len(ks), ks,
                         [n_workers] * len(ks), pure=False)
    return client.gather(futures)
