// SPDX-License-Identifier: MIT
// Shared by the parts of the extension _pakmora: failures as Python
// exceptions, and the registration of each part.
#ifndef PAKMORA_PYTHON_BINDING_H
#define PAKMORA_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <string>

namespace pakmora_py {

namespace py = pybind11;

// A failure with one of the library's statuses.  Raised in Python as the
// pakmora.Error subclass of that status (pakmora/_errors.py).
struct Failure {
  int status;
  std::string message;
};

[[noreturn]] inline void fail(int status, std::string message) {
  throw Failure{status, std::move(message)};
}

// An 8-bit text of the library (a message, a name) as a str, byte for byte:
// Latin-1 maps each byte to the code point of its value.
inline py::str latin1(const char *text, size_t n) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(text, Py_ssize_t(n), nullptr));
}

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, mmap, a NumPy array), held for as long as this lives.  Only
// contiguous buffers are taken: nothing is copied.
class Bytes {
 public:
  explicit Bytes(const py::object &source) {
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;

  const void *data() const { return view_.buf; }
  size_t size() const { return size_t(view_.len); }

 private:
  Py_buffer view_;
};

void bind_jobs(py::module_ &m);
void bind_reader(py::module_ &m);
void bind_pixels(py::module_ &m);
void bind_jpeg(py::module_ &m);
void bind_builder(py::module_ &m);

}  // namespace pakmora_py

#endif
