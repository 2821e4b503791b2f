/*
 * Reads a converted 1-d NumPy array's shape, dtype, length, stride, data pointer and flags,
 * loading each field once. It then classifies the array as usable, retyped or not copyable, and
 * accept_reading turns either fault into a TypeError. Outputs go the other way. adopt moves an
 * owned vector or Buffer onto the heap inside a capsule that becomes the new array's base, so the
 * array owns its values. view builds arrays over memory whose owner object, such as one from
 * block_owner, each array holds a reference to.
 */
#include "call_road/arrays.hpp"

#include <cstdint>
#include <utility>

namespace tidemark::py {

namespace {

// A field of the array read exactly once (no second load by the compiler).
template <class T>
T read_once(const T& field) {
  // A relaxed atomic load: the field is read exactly once, but no order among the reads of
  // different fields is implied.
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

bool same_type(PyArray_Descr* descr, int type_num) {
  // This is a new reference to the built-in descriptor, released after the comparison.
  PyArray_Descr* want = PyArray_DescrFromType(type_num);
  const bool same = PyArray_EquivTypes(descr, want);
  Py_DECREF(want);
  return same;
}

}  // namespace

ArrayReading read_array(PyObject* obj, int type_num, std::size_t item_size) {
  const auto* fields = reinterpret_cast<const PyArrayObject_fields*>(obj);
  ArrayReading r;
  const int nd = read_once(fields->nd);
  PyArray_Descr* descr = read_once(fields->descr);
  // These are checked first because dimensions[0] and strides[0] are read only for a
  // one-dimensional array.
  if (nd != 1 || !same_type(descr, type_num)) {
    r.fault = ArrayReading::Fault::kind_changed;
    return r;
  }
  const npy_intp count = read_once(read_once(fields->dimensions)[0]);
  const npy_intp stride = read_once(read_once(fields->strides)[0]);
  r.data = read_once(fields->data);
  r.count = static_cast<std::size_t>(count);
  r.writeable = (read_once(fields->flags) & NPY_ARRAY_WRITEABLE) != 0;
  // Contiguous and aligned, or empty (an empty view's strides don't matter).
  const bool contiguous = count <= 1 || stride == static_cast<npy_intp>(item_size);
  const bool aligned = reinterpret_cast<std::uintptr_t>(r.data) % item_size == 0;
  if (count > 0 && !(contiguous && aligned)) r.fault = ArrayReading::Fault::not_copyable;
  return r;
}

bool accept_reading(const ArrayReading& reading) {
  switch (reading.fault) {
    case ArrayReading::Fault::none:
      return true;
    case ArrayReading::Fault::kind_changed:
      PyErr_SetString(PyExc_TypeError, kKindChanged);
      return false;
    case ArrayReading::Fault::not_copyable:
      PyErr_SetString(PyExc_TypeError, kNotContiguous);
      return false;
  }
  return false;
}

namespace {

constexpr const char* kCapsuleName = "tidemark.buffer";

template <class Owned>
void free_buffer(PyObject* capsule) {
  delete static_cast<Owned*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

// Owned is a std::vector or a Buffer of the array's element type.
template <class Owned>
PyObject* adopt(Owned&& values, int type_num) {
  npy_intp n = static_cast<npy_intp>(values.size());
  // An empty result gets a fresh zero-length array and no capsule; the argument keeps its
  // contents.
  if (n == 0) return PyArray_SimpleNew(1, &n, type_num);
  auto* owned = new (std::nothrow) Owned(std::move(values));
  if (!owned) return PyErr_NoMemory();
  PyObject* base = PyCapsule_New(owned, kCapsuleName, &free_buffer<Owned>);
  if (!base) {
    delete owned;
    return nullptr;
  }
  PyObject* arr = PyArray_SimpleNewFromData(1, &n, type_num, owned->data());
  if (!arr) {
    // Releasing the capsule runs free_buffer, which deletes owned.
    Py_DECREF(base);
    return nullptr;
  }
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), base) < 0) {  // steals base
    Py_DECREF(arr);
    return nullptr;
  }
  return arr;
}

template <class T>
PyObject* view(std::span<T> values, PyObject* owner, int type_num) {
  npy_intp n = static_cast<npy_intp>(values.size());
  if (n == 0) return PyArray_SimpleNew(1, &n, type_num);
  PyObject* arr = PyArray_SimpleNewFromData(1, &n, type_num, values.data());
  if (!arr) return nullptr;
  // The array takes its own new reference to owner, so owner stays alive as long as any view over
  // it does.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), Py_NewRef(owner)) < 0) {
    Py_DECREF(arr);
    return nullptr;
  }
  return arr;
}

}  // namespace

PyObject* view_array(std::span<double> values, PyObject* owner) {
  return view(values, owner, NPY_DOUBLE);
}
PyObject* view_array(std::span<int64_t> values, PyObject* owner) {
  return view(values, owner, NPY_INT64);
}

PyObject* adopt_array(std::vector<double>&& values) { return adopt(std::move(values), NPY_DOUBLE); }
PyObject* adopt_array(std::vector<int64_t>&& values) { return adopt(std::move(values), NPY_INT64); }
PyObject* adopt_array(std::vector<int32_t>&& values) { return adopt(std::move(values), NPY_INT32); }
PyObject* adopt_array(Buffer<double>&& values) { return adopt(std::move(values), NPY_DOUBLE); }

PyObject* block_owner(Buffer<double>&& block) {
  auto* owned = new (std::nothrow) Buffer<double>(std::move(block));
  if (!owned) return PyErr_NoMemory();
  PyObject* capsule = PyCapsule_New(owned, kCapsuleName, &free_buffer<Buffer<double>>);
  if (!capsule) delete owned;
  return capsule;
}

}  // namespace tidemark::py
