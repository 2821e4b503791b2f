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
        if f.names is not None:  # codes: readers that stack lists (GluonTS) take no text
            return pa.list_(pa.int8())
        return pa.list_(pa.from_numpy_dtype(np.dtype(f.dtype)))
    if f.kind == "points":
        return pa.list_(pa.from_numpy_dtype(np.dtype(f.dtype)))
    if f.dtype == "datetime64[ms]":
        return pa.timestamp("ms")
    return pa.from_numpy_dtype(np.dtype(f.dtype))


def schema(plan: Plan, meta: dict[str, Any]):
    """The shards' schema; a list of category codes names its categories in
    its field's metadata (key ``categories``, comma-separated)."""
    pa = _pa()
    return pa.schema([
        pa.field(f.name, arrow_type(pa, f, plan), nullable=False,
                 metadata=({"categories": ",".join(f.names(plan))}
                           if f.kind == "list" and f.names is not None else None))
        for f in fields(plan)], metadata={"tidemark": to_json(meta)})


def _numeric(pa, typ, values: np.ndarray):
    """An Arrow array over the NumPy buffer (pa.array would import pandas, slowly)."""
    values = np.ascontiguousarray(values)
    return pa.Array.from_buffers(typ, values.size, [None, pa.py_buffer(values)])


def _bools(pa, values: np.ndarray):
    bits = np.packbits(values, bitorder="little")
    return pa.Array.from_buffers(pa.bool_(), values.size, [None, pa.py_buffer(bits)])


def _strings(pa, texts: list[str]):
    data = "".join(texts).encode()
    offsets = np.zeros(len(texts) + 1, dtype=np.int32)
    np.cumsum(np.fromiter(map(len, texts), np.int32, len(texts)), out=offsets[1:])
    return pa.Array.from_buffers(pa.string(), len(texts),
                                 [None, pa.py_buffer(offsets), pa.py_buffer(data)])


def _list(pa, offsets: np.ndarray, values):
    return pa.ListArray.from_arrays(_numeric(pa, pa.int32(), offsets.astype(np.int32)), values)


def _column(pa, f: Field, chunk: Chunk, typ, value_offsets: np.ndarray):
    value = f.get(chunk)
    if f.kind == "id":
        return _strings(pa, list(map(str, value.tolist())))
    if f.kind == "category":
        names = f.names(chunk.plan)  # ASCII: generator names and frequency aliases
        return _strings(pa, [names[c] for c in value.tolist()])
    if f.kind == "list":
        flat, counts = value
        items = _numeric(pa, typ.value_type, flat.astype(typ.value_type.to_pandas_dtype(),
                                                          copy=False))
        return _list(pa, offsets_of(counts), items)
    if f.kind in ("target", "points"):
        items = (_bools(pa, value) if typ.value_type == pa.bool_()
                 else _numeric(pa, typ.value_type, value))
        return _list(pa, value_offsets, items)
    if f.dtype == "datetime64[ms]":
        return _numeric(pa, typ, value.view(np.int64))
    return _numeric(pa, typ, value)


def record_batch(chunk: Chunk, schema_):
    """The chunk as one record batch of the schema (the values are not copied)."""
    pa = _pa()
    columns = [_column(pa, f, chunk, schema_.field(f.name).type, chunk.offsets)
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
            out[f.name] = column.to_numpy(zero_copy_only=False)  # str objects
        elif f.kind in ("target", "list", "points"):
            values, offsets = _flat(column)
            if f.kind == "list" and f.names is not None:
                values = np.array(f.names(plan), dtype=object)[values]
            out[f.name] = split(values, offsets)
        elif f.dtype == "datetime64[ms]":
            out[f.name] = column.to_numpy().astype("datetime64[ms]")
        else:
            out[f.name] = column.to_numpy()
    return out
