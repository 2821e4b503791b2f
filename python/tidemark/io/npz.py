"""One NumPy archive holding a whole dataset, written chunk by chunk.

Its arrays follow the record fields: ``item_id`` (text), ``start``
(datetime64[ms]), one array per per-series field (the seeds), category
fields (``freq``, ``generator``) as int32 codes into ``NAME_categories``,
and each list field (``target``, the labels) as its values concatenated
plus ``NAME_offsets`` (n + 1 positions: series j is
``NAME[offsets[j]:offsets[j + 1]]``), ``anom_kinds`` as int8 codes into
``anom_kinds_categories``; per-point masks are aligned with ``target``."""

from __future__ import annotations

import os
import shutil
import tempfile
import zipfile
from pathlib import Path
from typing import Callable

import numpy as np

from tidemark.description import Plan
from tidemark.generation import Field, chunk_ranges, chunk_stats, fields, iter_chunks, \
    total_values
from tidemark.io.files import atomic_path
from tidemark.io.metadata import metadata, to_json


def _npy_header(f, dtype, n: int) -> None:
    np.lib.format.write_array_header_1_0(
        f, {"descr": np.lib.format.dtype_to_descr(np.dtype(dtype)), "fortran_order": False,
            "shape": (n,)})


def _keys(plan: Plan) -> dict[str, np.dtype]:
    """Every spooled array and its dtype."""
    keys: dict[str, np.dtype] = {}
    for f in fields(plan):
        if f.kind == "id":
            keys[f.name] = np.dtype(f"<U{len(str(max(plan.total - 1, 0)))}")
        elif f.kind == "category":
            keys[f.name] = np.dtype(np.int32)
        elif f.kind == "target":
            keys[f"{f.name}_offsets"] = np.dtype(np.int64)
        elif f.kind == "list":
            keys[f.name] = np.dtype(np.int8 if f.names is not None else f.dtype)
            keys[f"{f.name}_offsets"] = np.dtype(np.int64)
        else:
            keys[f.name] = np.dtype(f.dtype)
    return keys


def _write_chunk(f: Field, chunk, files, keys, bases) -> None:
    value = f.get(chunk)
    if f.kind == "id":
        files[f.name].write(value.astype(keys[f.name]))
    elif f.kind == "category":
        files[f.name].write(value.astype(np.int32))
    elif f.kind in ("target", "list"):
        counts = np.diff(chunk.offsets) if f.kind == "target" else value[1]
        if f.kind == "list":
            files[f.name].write(np.ascontiguousarray(value[0], dtype=keys[f.name]))
        ends = bases[f.name] + np.cumsum(counts)
        files[f"{f.name}_offsets"].write(ends)
        bases[f.name] = int(ends[-1]) if ends.size else bases[f.name]
    else:
        files[f.name].write(np.ascontiguousarray(value, dtype=keys[f.name]))


def write_npz(plan: Plan, target: Path,
              progress: Callable[[int, int, tuple], None] | None = None) -> Path:
    """The whole dataset as one .npz, written chunk by chunk."""
    target = Path(target)
    n_values = total_values(plan, 0, plan.total)
    keys = _keys(plan)
    value_dtype = np.float32 if plan.dtype == "float32" else np.float64
    meta = metadata(plan, "npz")
    bases = {f.name: 0 for f in fields(plan)}
    with tempfile.TemporaryDirectory(prefix=f".{target.name}.", dir=target.parent) as spool, \
            atomic_path(target) as tmp:
        files = {k: open(os.path.join(spool, k), "wb") for k in keys}
        try:
            for key in keys:
                if key.endswith("_offsets"):
                    files[key].write(np.zeros(1, np.int64))
            with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED, allowZip64=True) as zf:
                # the values go straight into the archive; the rest is spooled
                with zf.open("target.npy", "w", force_zip64=True) as out:
                    _npy_header(out, value_dtype, n_values)
                    done = 0
                    for chunk in iter_chunks(plan, chunk_ranges(0, plan.total,
                                                                plan.chunk_size)):
                        out.write(chunk.target())
                        for f in fields(plan):
                            _write_chunk(f, chunk, files, keys, bases)
                        done += len(chunk)
                        stats = chunk_stats(chunk)
                        del chunk
                        if progress:
                            progress(done, plan.total, stats)
                for key, dtype in keys.items():
                    files[key].close()
                    path = os.path.join(spool, key)
                    n = os.path.getsize(path) // dtype.itemsize
                    with zf.open(f"{key}.npy", "w", force_zip64=True) as out, \
                            open(path, "rb") as src:
                        _npy_header(out, dtype, n)
                        shutil.copyfileobj(src, out, 16 * 2**20)
                    os.unlink(path)
                for f in fields(plan):
                    if f.names is not None:
                        with zf.open(f"{f.name}_categories.npy", "w") as out:
                            np.lib.format.write_array(out, np.array(f.names(plan)))
                with zf.open("metadata.npy", "w") as out:
                    np.lib.format.write_array(out, np.array(to_json(meta)))
        finally:
            for f in files.values():
                f.close()
    return target

