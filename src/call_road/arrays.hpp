// Input arrays are copied into owned vectors before the lock is released;
// outputs are handed to NumPy without a copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "call_road/python.hpp"
#include "core/buffer.hpp"

namespace tidemark::py {

inline constexpr const char* kNotContiguous = "The given array is not contiguous or is misaligned.";

inline constexpr const char* kKindChanged =
    "The given array's dtype or shape changed after the argument was converted.";

template <class T>
constexpr int numpy_type_of() {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32_t> ||
                std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>);
  if constexpr (std::is_same_v<T, double>) {
    return NPY_DOUBLE;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return NPY_INT32;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return NPY_INT64;
  } else {
    return NPY_UINT64;
  }
}

// The array's own lock on a free-threaded interpreter (nothing otherwise,
// where the interpreter lock serves).  Held around every check-and-copy and
// check-and-write, so that two calls copying from or writing to one array
// never interleave, and so that NumPy operations taking the same lock never
// change the array between a check and the copy it sizes.  It must not be
// held across a release of the interpreter lock.
class ArraySection {
 public:
  explicit ArraySection([[maybe_unused]] PyObject* obj) {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_Begin(&section_, obj);
#endif
  }
  ~ArraySection() {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_End(&section_);
#endif
  }
  ArraySection(const ArraySection&) = delete;
  ArraySection& operator=(const ArraySection&) = delete;

 private:
#ifdef Py_GIL_DISABLED
  PyCriticalSection section_;
#endif
};

// One reading of everything a copy depends on.  Each field of the array is
// read once, and the checks and the copy's size all come from this reading,
// never from a second look: an array retyped meanwhile (same buffer, other
// element width and count) is either seen whole in its old form or refused,
// never half of each.  (Resizing an array with refcheck=False while a call
// reads it frees the buffer under the call; NumPy documents that as the
// caller's error, and so does this module.)
struct ArrayReading {
  enum class Fault { none, kind_changed, not_copyable };
  Fault fault = Fault::none;
  char* data = nullptr;
  std::size_t count = 0;  // elements of the converted type
  bool writeable = false;
};
ArrayReading read_array(PyObject* obj, int type_num, std::size_t item_size);

// Raises the TypeError of a faulty reading; false then.
bool accept_reading(const ArrayReading& reading);

// Copies a converted 1-d array of T into an owned vector; raises the
// contiguity TypeError (without note) and returns nullopt otherwise.
template <class T>
std::optional<std::vector<T>> copy_array(PyObject* obj) {
  try {
    ArraySection section(obj);
    const ArrayReading r = read_array(obj, numpy_type_of<T>(), sizeof(T));
    if (!accept_reading(r)) return std::nullopt;
    const T* first = reinterpret_cast<const T*>(r.data);
    return r.count == 0 ? std::vector<T>() : std::vector<T>(first, first + r.count);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
}

// Copies a converted 1-d array of T into an owned Buffer (huge pages for
// large inputs); raises as copy_array.
template <class T>
std::optional<Buffer<T>> copy_to_buffer(PyObject* obj) {
  try {
    ArraySection section(obj);
    const ArrayReading r = read_array(obj, numpy_type_of<T>(), sizeof(T));
    if (!accept_reading(r)) return std::nullopt;
    Buffer<T> out(r.count);
    if (!out.empty()) std::memcpy(out.data(), r.data, r.count * sizeof(T));
    return out;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
}

// New 1-d arrays that take over the vector's buffer through an owning base
// object, so the values are never copied.
PyObject* adopt_array(std::vector<double>&& values);
// An array over `values`, kept alive by `owner` (which owns the vector);
// several arrays may share one owner.
PyObject* view_array(std::span<double> values, PyObject* owner);
PyObject* view_array(std::span<int64_t> values, PyObject* owner);
PyObject* adopt_array(std::vector<int64_t>&& values);
PyObject* adopt_array(std::vector<int32_t>&& values);
PyObject* adopt_array(Buffer<double>&& values);
// An object that owns the block and frees it when it dies, to serve as the
// `owner` of several view_array arrays over parts of it.
PyObject* block_owner(Buffer<double>&& block);

}  // namespace tidemark::py
