"""Parquet shards: one row per series, one row group per chunk.

Encoding settings chosen for random floats: no dictionary pages except for
the two text columns with few values (a float column would buffer its whole
row group before falling back to plain pages), and byte-stream-split pages
for the values, which lets the compressor find the repeated sign and
exponent bytes."""

from __future__ import annotations

from tidemark.description import Plan
from tidemark.errors import require

DICTIONARY_COLUMNS = ["freq", "generator"]
DEFAULT_COMPRESSION = "snappy"


class ParquetShardWriter:
    def __init__(self, path, schema, plan: Plan):
        pq = require("pyarrow.parquet", "parquet", "Parquet output")
        compression = plan.compression or DEFAULT_COMPRESSION
        self._writer = pq.ParquetWriter(
            path, schema, compression=compression, use_dictionary=DICTIONARY_COLUMNS,
            column_encoding={"target.list.element": "BYTE_STREAM_SPLIT"},
            write_statistics=["item_id", "start", "freq", "generator"])

    def write(self, batch) -> None:
        self._writer.write_batch(batch, row_group_size=batch.num_rows)

    def close(self) -> None:
        self._writer.close()


class ParquetShardReader:
    """Row groups of one shard, each read whole."""

    def __init__(self, path):
        pq = require("pyarrow.parquet", "parquet", "Reading Parquet datasets")
        self._file = pq.ParquetFile(path)
        self.schema = self._file.schema_arrow
        self.n_groups = self._file.metadata.num_row_groups

    def read(self, i: int):
        return self._file.read_row_group(i)

    def close(self) -> None:
        self._file.close()
