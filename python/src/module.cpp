// SPDX-License-Identifier: MIT
// _pakmora: the extension behind the package pakmora.  The package's
// Python files give the documented API; this module holds the calls into
// the library.
#include "binding.h"
#include "pakmora.h"

namespace pakmora_py {
namespace {

// pybind11 hands over the exception that left a bound function. Only Failure is caught here;
// another type escapes the rethrow, and pybind11 then tries the next translator.
void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Failure &f) {
    // The Python side picks the exception class from the status. Its module is imported when a
    // failure arrives, not when this extension loads.
    py::object error = py::module_::import("pakmora._errors")
                           .attr("error_for")(f.status, latin1(f.message.data(), f.message.size()));
    // Raises the instance under its own type, so Python code can catch the class that error_for
    // chose.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  }
}

}  // namespace
}  // namespace pakmora_py

PYBIND11_MODULE(_pakmora, m) {
  using namespace pakmora_py;
  m.doc() = "Calls into libpakmora; use the package pakmora instead.";
  py::register_exception_translator(translate);

  m.def(
      "library_version", [] { return std::string(pakmora_version()); },
      "The version of the loaded libpakmora.");
  m.def("strerror", &pakmora_strerror, py::arg("status"), "A sentence saying what a status means.");
  m.def("status_name", &pakmora_status_name, py::arg("status"),
        "Short name of a status (\"open\", \"not_pack\", ...), \"unknown\" for other values.");
  m.def("compress_type", &pakmora_type_compressed, py::arg("type"),
        "Type code of the compressed form of a type code.");
  m.def("decompress_type", &pakmora_type_decompressed, py::arg("type"),
        "Type code back from a compressed form.");
  m.def(
      "header_fields",
      [](py::bytes header) {
        const std::string b = header;
        pakmora_pack_header h{};
        // The length is tested first, so pakmora_read_header is not given fewer bytes than a
        // header has.
        if (b.size() < PAKMORA_PACK_HEADER_SIZE ||
            !pakmora_read_header(reinterpret_cast<const uint8_t *>(b.data()), &h))
          throw py::value_error("not a pack header");
        // The explicit length of 8 (seven bytes for 6..12, one for 15) keeps zero bytes from
        // ending the copy early.
        return py::make_tuple(int(h.count), int(h.tiled), int(h.tile_method),
                              py::bytes(reinterpret_cast<const char *>(h.carried), 8));
      },
      py::arg("header"),
      "(count, tiled, tile_method, carried bytes 6..12 and 15) of a pack's 16 header bytes.");
  m.def("type_bytes_per_pixel", &pakmora_type_bytes_per_pixel, py::arg("type"),
        "Bytes per pixel of a raw picture of a type code (2 for codes without pixels).");

  // Reader.read returns Pixels, which is registered two calls later; this works because pybind11
  // looks the type up when a value is converted.
  bind_jobs(m);
  bind_reader(m);
  bind_pixels(m);
  bind_jpeg(m);
  bind_builder(m);
}
