// SPDX-License-Identifier: MIT
// The facts of a JPEG block or stream (pakmora_jpeg_inspect), as a dict the
// package turns into a JpegInfo.
#include "binding.h"
#include "pakmora.h"
#include "pakmora_jpeg.h"

namespace pakmora_py {
namespace {

// Turns the one value that stands for "absent" into None and other values into a Python int. The
// caller picks that value: -1 for sof, 0 for orientation, so optional(0, 0) is None while
// optional(0, -1) is the int 0.
py::object optional(int value, int none) {
  return value == none ? py::none() : py::object(py::int_(value));
}

py::dict jpeg_facts(const py::object &block) {
  pakmora_jpeg_info info;
  int status;
  {
    // Built before the GIL is released and destroyed after it is taken back, since locals go in
    // reverse order: the Python object is handled only while the GIL is held.
    Bytes bytes(block);
    py::gil_scoped_release nogil;
    status = pakmora_jpeg_inspect(bytes.data(), bytes.size(), &info);
  }
  // A malformed stream is a result, not a failure: its facts are still returned, with well_formed
  // False and error_offset set.
  if (status != PAKMORA_OK && status != PAKMORA_ERR_MALFORMED)
    fail(status, "cannot inspect the JPEG block");

  py::list components;
  // Stops at the array's capacity as well as at the count, so a larger count cannot read past
  // info.components. component_count below is passed on unclipped and may exceed the list's
  // length.
  for (int i = 0; i < info.component_count && i < PAKMORA_JPEG_MAX_COMPONENTS; ++i) {
    const pakmora_jpeg_component &c = info.components[i];
    py::dict d;
    d["id"] = c.id;
    d["h"] = c.h;
    d["v"] = c.v;
    d["quant"] = c.quant;
    d["dc"] = c.dc;
    d["ac"] = c.ac;
    d["in_scan"] = bool(c.in_scan);
    components.append(d);
  }
  py::list huffman;
  for (int i = 0; i < info.huffman_count && i < PAKMORA_JPEG_MAX_HUFFMAN; ++i) {
    const pakmora_jpeg_huffman &t = info.huffman[i];
    py::tuple counts(16);
    for (size_t k = 0; k < 16; ++k) counts[k] = t.counts[k];
    py::dict d;
    d["table_class"] = t.table_class ? "ac" : "dc";
    d["id"] = t.id;
    d["counts"] = counts;
    d["total"] = t.total;
    huffman.append(d);
  }
  py::list quant;
  for (int i = 0; i < info.quant_count && i < PAKMORA_JPEG_MAX_QUANT; ++i) {
    py::dict d;
    d["precision"] = info.quant[i].precision;
    d["id"] = info.quant[i].id;
    quant.append(d);
  }
  static const char *const kExif[] = {"none", "read", "damaged"};

  py::dict d;
  d["well_formed"] = status == PAKMORA_OK;
  d["block"] = bool(info.block);
  d["block_width"] = info.block_width;
  d["block_height"] = info.block_height;
  d["stream"] = bool(info.stream);
  d["stream_offset"] = info.stream_offset;
  d["stream_end"] = info.stream_end;
  d["trailing"] = info.trailing;
  // A number only when the stream is malformed; a well-formed one has no error position and gives
  // None.
  d["error_offset"] = status == PAKMORA_OK ? py::none() : py::object(py::int_(info.error_offset));
  d["sof"] = optional(info.sof, -1);
  const char *kind = pakmora_jpeg_sof_kind_name(info.sof_kind);
  // An empty kind name becomes None, so Python never sees "".
  d["sof_kind"] = *kind ? py::object(py::str(kind)) : py::none();
  d["arithmetic"] = bool(info.arithmetic);
  d["differential"] = bool(info.differential);
  d["precision"] = info.precision;
  d["width"] = info.width;
  d["height"] = info.height;
  d["component_count"] = info.component_count;
  d["components"] = components;
  d["sampling"] = std::string(info.sampling);
  // The range test guards the index into kExif: 1 gives "read", while 3 or -1 gives "damaged".
  d["exif"] = info.exif >= 0 && info.exif <= 2 ? kExif[info.exif] : "damaged";
  d["exif_big_endian"] = bool(info.exif_big_endian);
  d["orientation"] = optional(info.orientation, 0);
  d["thumbnail"] = bool(info.thumbnail);
  d["huffman_count"] = info.huffman_count;
  d["huffman"] = huffman;
  d["quant_count"] = info.quant_count;
  d["quant"] = quant;
  d["restart_interval"] = info.restart_interval;
  d["scan_count"] = info.scan_count;
  d["scan_components"] = info.scan_components;
  d["spectral_start"] = info.spectral_start;
  d["spectral_end"] = info.spectral_end;
  d["approx_high"] = info.approx_high;
  d["approx_low"] = info.approx_low;
  d["scan_bytes"] = info.scan_bytes;
  d["scan_bytes_total"] = info.scan_bytes_total;
  d["restart_markers"] = info.restart_markers;
  d["device_baseline"] = bool(info.device_baseline);
  d["reason"] = info.reason;
  // Sets the key to None first, so that it is present in the dict whether or not there is a
  // reason.
  d["reason_text"] = optional(0, 0);
  if (info.reason != PAKMORA_JPEG_REASON_NONE)
    d["reason_text"] = pakmora_jpeg_reason_text(info.reason);
  return d;
}

}  // namespace

void bind_jpeg(py::module_ &m) { m.def("jpeg_facts", &jpeg_facts, py::arg("block")); }

}  // namespace pakmora_py
