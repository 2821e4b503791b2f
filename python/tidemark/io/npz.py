"""One NumPy archive holding a whole dataset, written chunk by chunk."""

from __future__ import annotations

import os
import shutil
import tempfile
import zipfile
from pathlib import Path
from typing import Callable

import numpy as np

from tidemark.description import Plan
from tidemark.generation import LABELS, chunk_ranges, chunk_stats, iter_chunks, total_values
from tidemark.io.files import atomic_path
from tidemark.io.metadata import to_json, metadata


def _npy_header(f, dtype, n: int) -> None:
    np.lib.format.write_array_header_1_0(
        f, {"descr": np.lib.format.dtype_to_descr(np.dtype(dtype)), "fortran_order": False,
            "shape": (n,)})


def write_npz(plan: Plan, target: Path,
              progress: Callable[[int, int, tuple], None] | None = None) -> Path:
    """The whole dataset as one .npz, written chunk by chunk."""
    target = Path(target)
    label_masks = plan.label_masks
    n_values = total_values(plan, 0, plan.total)
    keys = {"lengths": np.int64, "generator": np.int32, "gen_seeds": np.uint64,
            "pi_seeds": np.uint64}
    for name in LABELS:
        keys[f"{name}_indices"] = np.int64
        keys[f"{name}_counts"] = np.int64
    if label_masks:
        keys.update({f"{name}_mask": np.bool_ for name in LABELS})
    meta = metadata(plan, "npz")
    with tempfile.TemporaryDirectory(prefix=f".{target.name}.", dir=target.parent) as spool, \
            atomic_path(target) as tmp:
        files = {k: open(os.path.join(spool, k), "wb") for k in keys}
        try:
            with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED, allowZip64=True) as zf:
                # values go straight into the archive; the rest is spooled
                with zf.open("values.npy", "w", force_zip64=True) as out:
                    _npy_header(out, np.float64, n_values)
                    done = 0
                    for chunk in iter_chunks(plan, chunk_ranges(0, plan.total,
                                                                plan.chunk_size)):
                        out.write(chunk.values)
                        files["lengths"].write(chunk.lengths)
                        files["generator"].write(chunk.generator)
                        files["gen_seeds"].write(np.ascontiguousarray(chunk.words[:, 1]))
                        files["pi_seeds"].write(np.ascontiguousarray(chunk.words[:, 2:5]))
                        for name in LABELS:
                            flat, counts = chunk.labels[name]
                            files[f"{name}_indices"].write(flat)
                            files[f"{name}_counts"].write(counts)
                            if label_masks:
                                files[f"{name}_mask"].write(chunk.mask(name))
                        done += chunk.stop - chunk.start
                        stats = chunk_stats(chunk)
                        del chunk
                        if progress:
                            progress(done, plan.total, stats)
                for key, dtype in keys.items():
                    files[key].close()
                    path = os.path.join(spool, key)
                    n = os.path.getsize(path) // np.dtype(dtype).itemsize
                    with zf.open(f"{key}.npy", "w", force_zip64=True) as out, \
                            open(path, "rb") as src:
                        _npy_header(out, dtype, n)
                        shutil.copyfileobj(src, out, 16 * 2**20)
                    os.unlink(path)
                with zf.open("metadata.npy", "w") as out:
                    np.lib.format.write_array(out, np.array(to_json(meta)))
        finally:
            for f in files.values():
                f.close()
    return target
