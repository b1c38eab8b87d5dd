// SPDX-License-Identifier: MIT
// The Pixels type and the pixel layouts that turn pixels into RGBA.
#include "pixels.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "binding.h"
#include "builder.h"

namespace pakmora_py {
namespace {

using pakmora_builder::PixelLayout;

// Resolves a layout name for pixels of a known size. An empty name takes the default for that
// size; a given name must be known and have the same size, so a 4-byte layout asked for 2-byte
// pixels raises ValueError.
PixelLayout layout_named(const std::string &name, int bytes_per_pixel) {
  PixelLayout layout;
  if (name.empty()) return pakmora_builder::default_layout(uint32_t(bytes_per_pixel));
  if (!pakmora_builder::build_layout_from_name(name, layout))
    throw py::value_error("unknown pixel layout \"" + name +
                          "\"; the layouts: " + pakmora_builder::layout_names());
  // pixels_to_rgba is told a pixel count and a layout but not the buffer's size, so a layout with
  // larger pixels would make it read beyond the bytes.
  if (int(pakmora_builder::layout_bytes(layout)) != bytes_per_pixel)
    throw py::value_error("pixel layout \"" + name + "\" has " +
                          std::to_string(pakmora_builder::layout_bytes(layout)) +
                          " bytes per pixel, the pixels " + std::to_string(bytes_per_pixel));
  return layout;
}

void warn(const std::string &text) {
  // A nonzero result means that the warning filters turned the warning into an exception. Python
  // has it set already, so it is passed on as it is.
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// An i8 picture in its palette's colours (the layout it is read with, or
// the one asked for, is i8), its indices as grey without one.
py::bytes to_rgba(const Pixels &p, const std::string &name) {
  // A name from the caller wins, then i8 when a palette was read, then the pack's note. The note
  // may be empty as well, which leaves the choice to layout_named.
  const std::string named = name.empty() && !p.palette.empty() ? "i8"
                            : name.empty()                     ? p.layout
                                                               : name;
  const PixelLayout layout = layout_named(named, p.bytes_per_pixel);
  const size_t count = size_t(p.width) * size_t(p.height);
  // Allocates the bytes object without contents and fills it in place, which is allowed as long as
  // no other code has seen it. A 2x3 picture gets 24 bytes.
  py::bytes out(nullptr, Py_ssize_t(count * 4));
  uint8_t *rgba = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(out.ptr()));
  // A caller who names another 1-byte layout gets that layout, and the palette is ignored.
  if (layout == PixelLayout::kI8 && !p.palette.empty()) {
    // Each colour takes 4 bytes, so a palette of 1024 bytes is passed as 256 colours. The result
    // counts the pixels whose index had no colour.
    const size_t beyond = pakmora_builder::indices_to_rgba(p.bytes.data(), count, p.palette.data(),
                                                           uint32_t(p.palette.size() / 4), rgba);
    if (beyond)
      warn(std::to_string(beyond) + " pixel" + (beyond == 1 ? "" : "s") +
           " with an index beyond the palette of entry " + std::to_string(p.palette_entry) +
           " (shown transparent black)");
    return out;
  }
  if (layout == PixelLayout::kI8)
    warn("the i8 picture has no palette that can be read: its indices are shown as grey");
  pakmora_builder::pixels_to_rgba(p.bytes.data(), count, layout, rgba);
  return out;
}

}  // namespace

void bind_pixels(py::module_ &m) {
  py::class_<Pixels>(m, "Pixels", py::buffer_protocol(), R"(Pixels read from a pack.

A read-only bytes-like object: height rows of width pixels of
bytes_per_pixel bytes, rows back to back.  Its buffer has the shape
(height, width, bytes_per_pixel) of unsigned bytes, so numpy.asarray(pixels)
and memoryview(pixels) see it without a copy; bytes(pixels) copies it.)")
      .def_buffer([](Pixels &p) {
        const auto w = py::ssize_t(p.width), h = py::ssize_t(p.height),
                   b = py::ssize_t(p.bytes_per_pixel);
        // The strides follow from rows without padding: 10 pixels of 4 bytes give (40, 4, 1). The
        // view points into p.bytes, so that vector must not be resized once a Pixels has been
        // handed to Python; its attributes are read-only and no method here changes it.
        return py::buffer_info(p.bytes.data(), 1, "B", 3, {h, w, b}, {w * b, b, py::ssize_t(1)},
                               true);
      })
      .def_readonly("width", &Pixels::width)
      .def_readonly("height", &Pixels::height)
      .def_readonly("bytes_per_pixel", &Pixels::bytes_per_pixel)
      .def_property_readonly("layout",
                             [](const Pixels &p) -> py::object {
                               if (p.layout.empty()) return py::none();
                               return py::str(p.layout);
                             })
      .def_property_readonly("palette",
                             [](const Pixels &p) -> py::object {
                               if (p.palette_entry < 0) return py::none();
                               return py::int_(p.palette_entry);
                             })
      .def("__len__", [](const Pixels &p) { return p.bytes.size(); })
      .def("__bytes__",
           [](const Pixels &p) {
             return py::bytes(reinterpret_cast<const char *>(p.bytes.data()), p.bytes.size());
           })
      .def("__repr__",
           [](const Pixels &p) {
             return "<pakmora.Pixels " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                    ", " + std::to_string(p.bytes_per_pixel) + " bytes per pixel>";
           })
      .def("to_rgba", &to_rgba, py::arg("layout") = "",
           R"(The pixels as 8-bit R, G, B, A bytes (4 per pixel, rows back to back),
for PIL.Image.frombytes("RGBA", (width, height), data).  layout names the
pixels' layout (pakmora.LAYOUTS, or "i8"); empty: the layout the pack's note
gives (Pixels.layout), else the default for their size.  An i8 picture read
with its palette (Pixels.palette) comes in the palette's colours, an index
beyond the palette as transparent black (with a warning); without one its
indices are grey (with a warning).)");

  // Per entry (name bytes, pixel layout or None, bytes per pixel or 0 for
  // no pixels, width, height), its palette's index or -1 (palettes.h).
  m.def(
      "find_palettes",
      [](const std::vector<std::tuple<std::string, std::optional<std::string>, int, int, int>>
             &entries) {
        // The probes borrow their names from entries, which outlives the find_palettes call.
        std::vector<pakmora_builder::PaletteProbe> probes(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
          pakmora_builder::PaletteProbe &p = probes[i];
          // This must stay a reference: p.name points into the tuple's string and would dangle if
          // e were a copy that ended with the loop step.
          const auto &e = entries[i];
          p.name = std::get<0>(e).c_str();
          // Negative numbers become 0 before the cast; -1 would otherwise turn into 4294967295.
          p.bytes_per_pixel = uint32_t(std::max(0, std::get<2>(e)));
          p.width = uint32_t(std::max(0, std::get<3>(e)));
          p.height = uint32_t(std::max(0, std::get<4>(e)));
          // The default stays when Python passes None; a given name overwrites it.
          PixelLayout layout = pakmora_builder::default_layout(p.bytes_per_pixel);
          if (std::get<1>(e) && !pakmora_builder::build_layout_from_name(*std::get<1>(e), layout))
            throw py::value_error("unknown pixel layout \"" + *std::get<1>(e) + "\"");
          p.layout = layout;
        }
        return pakmora_builder::find_palettes(probes);
      },
      py::arg("entries"));

  // The layout names, with their pixel sizes, in the table's order.
  py::list names;
  const std::string all = pakmora_builder::layout_names();
  // Cuts the text at each ", ". For "ab, cd" the first name ends at 2 and the next starts at 4;
  // its end is the text's end, 6, so at becomes 8 and the loop stops.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(", ", at);
    if (end == std::string::npos) end = all.size();
    const std::string name = all.substr(at, end - at);
    PixelLayout layout;
    // A name that layout_from_name does not accept is left out of the list.
    if (pakmora_builder::layout_from_name(name, layout))
      names.append(py::make_tuple(name, pakmora_builder::layout_bytes(layout)));
    at = end + 2;
  }
  m.attr("layouts") = names;
}

}  // namespace pakmora_py
