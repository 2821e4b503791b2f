"""Dataset files: one module per format, and the reader.

* ``tidemark.io.npz``: one NumPy archive per dataset;
* ``tidemark.io.parquet``: a directory of Parquet shards;
* ``tidemark.io.reader``: ``load_dataset`` and ``Dataset`` for both;
* ``tidemark.io.metadata``: what every file says about itself;
* ``tidemark.io.files``: files that appear whole or not at all.
"""

from __future__ import annotations

from tidemark.io.reader import Dataset, load_dataset

__all__ = ["Dataset", "load_dataset"]
