"""Records as Arrow: the schema and batches of the Parquet and Arrow IPC
shards, and the way back to NumPy columns for the reader.

Both directions follow ``tidemark.generation.FIELDS``: a new field there is
a new column in every file."""

from __future__ import annotations

from typing import Any

import numpy as np

from tidemark.description import Plan
from tidemark.errors import require
from tidemark.generation import Chunk, Field, fields, offsets_of, split
from tidemark.io.metadata import to_json


def _pa():
    return require("pyarrow", "parquet", "Parquet and Arrow output")


def arrow_type(pa, f: Field, plan: Plan):
    if f.kind in ("id", "category"):
        return pa.string()
    if f.kind == "target":
        return pa.list_(pa.float32() if plan.dtype == "float32" else pa.float64())
    if f.kind == "list":
        return pa.list_(pa.from_numpy_dtype(np.dtype(f.dtype)))
    if f.kind == "points":
        return pa.list_(pa.from_numpy_dtype(np.dtype(f.dtype)))
    if f.dtype == "datetime64[s]":
        return pa.timestamp("s")
    return pa.from_numpy_dtype(np.dtype(f.dtype))


def schema(plan: Plan, meta: dict[str, Any]):
    pa = _pa()
    return pa.schema([pa.field(f.name, arrow_type(pa, f, plan), nullable=False)
                      for f in fields(plan)], metadata={"tidemark": to_json(meta)})


def _column(pa, f: Field, chunk: Chunk, typ, value_offsets):
    value = f.get(chunk)
    if f.kind == "id":
        return pa.array(value).cast(pa.string())
    if f.kind == "category":
        return pa.DictionaryArray.from_arrays(
            pa.array(value.astype(np.int32, copy=False)),
            pa.array(f.names(chunk.plan), pa.string())).cast(pa.string())
    if f.kind == "list":
        flat, counts = value
        offsets = pa.array(offsets_of(counts).astype(np.int32))
        return pa.ListArray.from_arrays(offsets, pa.array(flat, typ.value_type))
    if f.kind in ("target", "points"):
        return pa.ListArray.from_arrays(value_offsets, pa.array(value, typ.value_type))
    return pa.array(value, typ)


def record_batch(chunk: Chunk, schema_):
    """The chunk as one record batch of the schema (the values are not copied)."""
    pa = _pa()
    value_offsets = pa.array(chunk.offsets.astype(np.int32))  # a chunk holds < 2**31 values
    columns = [_column(pa, f, chunk, schema_.field(f.name).type, value_offsets)
               for f in fields(chunk.plan)]
    return pa.RecordBatch.from_arrays(columns, schema=schema_)


def _flat(array) -> tuple[np.ndarray, np.ndarray]:
    """Values and offsets (rebased to 0) of a list array, without copying the values."""
    offsets = np.asarray(array.offsets)
    values = array.values.to_numpy(zero_copy_only=False)
    if offsets[0]:
        values = values[offsets[0]:]
        offsets = offsets - offsets[0]
    return values, offsets


def batch_columns(batch, plan: Plan) -> dict[str, Any]:
    """A record batch back as NumPy columns, shaped as ``generation.chunk_columns``."""
    out: dict[str, Any] = {}
    for f in fields(plan):
        column = batch.column(f.name)
        if hasattr(column, "num_chunks"):  # a table's column
            column = column.chunk(0) if column.num_chunks == 1 else column.combine_chunks()
        if f.kind in ("id", "category"):
            out[f.name] = column.to_numpy(zero_copy_only=False).astype(np.str_)
        elif f.kind in ("target", "list", "points"):
            values, offsets = _flat(column)
            out[f.name] = split(values, offsets)
        elif f.dtype == "datetime64[s]":
            out[f.name] = column.to_numpy().astype("datetime64[s]")
        else:
            out[f.name] = column.to_numpy()
    return out
