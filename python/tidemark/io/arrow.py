"""Arrow IPC shards (``.arrow``, the random-access file format): one row per
series, one record batch per chunk, buffers compressed with LZ4 (default)
or Zstandard."""

from __future__ import annotations

from tidemark.description import Plan
from tidemark.errors import require

DEFAULT_COMPRESSION = "lz4"


class ArrowShardWriter:
    def __init__(self, path, schema, plan: Plan):
        pa = require("pyarrow", "parquet", "Arrow output")
        compression = plan.compression or DEFAULT_COMPRESSION
        options = pa.ipc.IpcWriteOptions(
            compression=None if compression == "none" else compression)
        self._sink = pa.OSFile(str(path), "wb")
        self._writer = pa.ipc.new_file(self._sink, schema, options=options)

    def write(self, batch) -> None:
        self._writer.write_batch(batch)

    def close(self) -> None:
        try:
            self._writer.close()
        finally:
            self._sink.close()


class ArrowShardReader:
    def __init__(self, path):
        pa = require("pyarrow", "parquet", "Reading Arrow datasets")
        self._source = pa.memory_map(str(path), "r")
        self._file = pa.ipc.open_file(self._source)
        self.schema = self._file.schema
        self.n_groups = self._file.num_record_batches

    def read(self, i: int):
        return self._file.get_batch(i)

    def close(self) -> None:
        self._source.close()
