"""Dataset files: one module per format, and the reader.

* ``tidemark.io.npz``: one NumPy archive per dataset;
* ``tidemark.io.shards``: a directory of shards and the pipeline writing it,
  in Parquet (``tidemark.io.parquet``) or Arrow IPC (``tidemark.io.arrow``),
  both from the Arrow records of ``tidemark.io.table``;
* ``tidemark.io.reader``: ``load_dataset`` and ``Dataset`` for all of them;
* ``tidemark.io.metadata``: what every file says about itself;
* ``tidemark.io.files``: files that appear whole or not at all.
"""

from __future__ import annotations

from tidemark.io.reader import Dataset, load_dataset

__all__ = ["Dataset", "load_dataset"]
