"""Reading datasets written by tidemark back."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import numpy as np

from tidemark.description import plan_from_config
from tidemark.errors import require
from tidemark.generation import LABELS, regenerate_series
from tidemark.io.metadata import METADATA_FILE


class Dataset:
    """A dataset written by tidemark: its metadata and its series."""

    def __init__(self, path):
        self.path = Path(path)
        if self.path.is_dir():
            meta_path = self.path / METADATA_FILE
            if not meta_path.exists():
                raise ValueError(f"{self.path}: no {METADATA_FILE}; not a tidemark dataset")
            self.metadata = json.loads(meta_path.read_text(encoding="utf-8"))
            missing = [s for s in self.metadata["shards"] if not (self.path / s).exists()]
            if missing:
                raise ValueError(f"{self.path}: missing shards: {', '.join(missing[:5])}"
                                 + (" ..." if len(missing) > 5 else ""))
            self._npz = None
        else:
            self._npz = np.load(self.path, allow_pickle=False)
            if "metadata" not in self._npz.files:
                raise ValueError(f"{self.path}: no metadata; not a tidemark dataset")
            self.metadata = json.loads(str(self._npz["metadata"]))
            self._arrays: dict[str, np.ndarray] = {}
        self.plan = plan_from_config(self.metadata["config"], stored=True)
        self.n_series = int(self.metadata["n_series"])
        self._shard_cache: tuple[int, Any] | None = None

    def __len__(self) -> int:
        return self.n_series

    def _array(self, key):
        if key not in self._arrays:
            self._arrays[key] = self._npz[key]
        return self._arrays[key]

    def series(self, i: int) -> dict[str, Any]:
        """Series i as stored: values, label indices, generator name, seeds."""
        if not 0 <= i < self.n_series:
            raise IndexError(f"series {i} out of range (the dataset has {self.n_series})")
        if self._npz is not None:
            return self._npz_series(i)
        return self._parquet_series(i)

    def _npz_series(self, i):
        lengths = self._array("lengths")
        a = int(lengths[:i].sum())
        out = {"item_id": i,
               "generator": self.metadata["generators"][str(int(self._array("generator")[i]))],
               "values": self._array("values")[a:a + lengths[i]].copy()}
        for name in LABELS:
            counts = self._array(f"{name}_counts")
            f = int(counts[:i].sum())
            out[f"{name}_indices"] = self._array(f"{name}_indices")[f:f + counts[i]].copy()
        out["gen_seed"] = int(self._array("gen_seeds")[i])
        out["pi_seeds"] = self._array("pi_seeds")[3 * i:3 * i + 3].copy()
        return out

    def _parquet_series(self, i):
        pq = require("pyarrow.parquet", "parquet", "Reading Parquet datasets")
        k, row = divmod(i, self.plan.shard_size)
        if self._shard_cache is None or self._shard_cache[0] != k:
            name = self.metadata["shards"][k]
            pf = pq.ParquetFile(self.path / name)
            stored = (pf.schema_arrow.metadata or {}).get(b"tidemark")
            if stored is None or json.loads(stored) != self.metadata:
                raise ValueError(f"{self.path / name}: belongs to another dataset")
            self._shard_cache = (k, pf)
        pf = self._shard_cache[1]
        group, r = divmod(row, self.plan.chunk_size)
        rec = pf.read_row_group(group).slice(r, 1).to_pylist()[0]
        out = {"item_id": rec["item_id"], "generator": rec["generator"],
               "values": np.array(rec["target"], dtype=np.float64)}
        for name in LABELS:
            out[f"{name}_indices"] = np.array(rec[f"{name}_indices"], dtype=np.int64)
        out["gen_seed"] = rec["gen_seed"]
        out["pi_seeds"] = np.array([rec["cp_seed"], rec["anom_seed"], rec["miss_seed"]],
                                   dtype=np.uint64)
        return out

    def regenerate(self, i: int) -> dict[str, Any]:
        """Series i generated afresh from the metadata alone."""
        return regenerate_series(self.plan, i)


def load_dataset(path) -> Dataset:
    """Open a dataset written by ``tidemark generate`` (.npz file or Parquet directory)."""
    return Dataset(path)
