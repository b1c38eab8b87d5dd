// SPDX-License-Identifier: MIT
// Reading packs through the library's reader: a pack in any contiguous
// buffer (bytes, a memoryview, an mmap of the file), nothing copied; the
// entries' facts and any rectangle of their pictures.
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"
#include "builder.h"
#include "pakmora.h"
#include "pakmora_layouts.h"
#include "pakmora_reader.h"
#include "pixels.h"

namespace pakmora_py {
namespace {

// A value outside the known layouts reads "damaged", the same word entry() uses when the entry's
// facts could not be settled.
const char *layout_text(int layout) {
  switch (layout) {
    case PAKMORA_LAYOUT_RAW: return "raw";
    case PAKMORA_LAYOUT_RAW_TILE_SIZE: return "raw_tile_size";
    case PAKMORA_LAYOUT_LZ4: return "lz4";
    case PAKMORA_LAYOUT_TILED: return "tiled";
    case PAKMORA_LAYOUT_JPEG: return "jpeg";
  }
  return "damaged";
}

int form_code(const std::string &form) {
  if (form == "auto") return PAKMORA_FORM_AUTO;
  if (form == "raw") return PAKMORA_FORM_RAW;
  if (form == "compressed") return PAKMORA_FORM_COMPRESSED;
  throw py::value_error("form is \"auto\", \"raw\" or \"compressed\", not \"" + form + "\"");
}

// A pack in a buffer the reader holds for its life.  The cache and the
// scratch are shared by the reads of one Reader, one read at a time.
class Reader {
 public:
  // Opens the pack in place, then sets the form, then prepares the cache. When a step throws, the
  // members built so far are destroyed and the source buffer is let go with them.
  Reader(const py::object &source, size_t cache_bytes, const std::string &form)
      : bytes_(std::make_unique<Bytes>(source)), cache_memory_(cache_bytes) {
    int status = pakmora_reader_open_memory(&reader_, bytes_->data(), bytes_->size());
    // The form is set only on an opened reader; its status goes through the same tests below as
    // that of opening.
    if (status == PAKMORA_OK) status = pakmora_reader_set_form(&reader_, form_code(form));
    if (status == PAKMORA_ERR_NOT_PACK)
      fail(status, "not a pack: no pack header, or cut short in its entry table");
    if (status != PAKMORA_OK)
      fail(status, std::string("cannot open the pack: ") + pakmora_strerror(status));
    // The cache works inside cache_memory_, so that vector keeps its size from here on. scratch_
    // may grow, because its address is passed anew with each read.
    pakmora_cache_init(&cache_, cache_memory_.data(), cache_memory_.size());
  }

  int count() const { return pakmora_reader_count(&reader_); }
  uint64_t size() const { return pakmora_reader_size(&reader_); }
  py::bytes header() const {
    uint8_t h[16];
    pakmora_reader_header(&reader_, h);
    return py::bytes(reinterpret_cast<const char *>(h), 16);
  }

  int find(const std::string &name) const {
    // A missing name is an ordinary answer, -1; other negative results raise through checked.
    const int index = pakmora_reader_find(&reader_, name.c_str());
    return index == PAKMORA_ERR_NO_ENTRY ? -1 : checked(index, "find " + name);
  }

  // Describes an entry even when it is damaged: only an index the reader refuses raises. For a
  // damaged one the dict carries the status, the layout "damaged" and the facts that need no
  // decoding.
  py::dict entry(int index) const {
    pakmora_entry_info info;
    // Zeroes the record first, so fields that a failing call leaves alone read as 0 rather than as
    // stray memory.
    std::memset(&info, 0, sizeof info);
    const int status = pakmora_reader_entry(&reader_, index, &info);
    if (status == PAKMORA_ERR_NO_ENTRY || status == PAKMORA_ERR_ARGUMENT)
      fail(status, "no entry " + std::to_string(index));
    // Fields that depend on the entry's contents are used only when this holds. Otherwise the
    // pixel size comes from the type code alone, and the optional keys stay None.
    const bool decided = status == PAKMORA_OK;
    const int bytes_per_pixel =
        decided ? info.bytes_per_pixel : pakmora_type_bytes_per_pixel(info.type);
    py::dict d;
    d["index"] = index;
    // Given as bytes up to the first zero byte, so a name in an unknown encoding cannot fail to
    // decode here.
    d["name"] = py::bytes(info.name, std::strlen(info.name));
    d["type"] = info.type;
    d["width"] = info.width;
    d["height"] = info.height;
    d["offset"] = info.offset;
    d["entry_length"] = info.entry_length;
    d["bytes_per_pixel"] = bytes_per_pixel;
    d["layout"] = decided ? layout_text(info.layout) : "damaged";
    d["status"] = status;
    d["tile_size"] = py::none();
    if (decided && info.layout == PAKMORA_LAYOUT_RAW_TILE_SIZE)
      d["tile_size"] = py::make_tuple(info.tile_size_width, info.tile_size_height);
    d["tiled_picture"] = py::none();
    if (decided && info.layout == PAKMORA_LAYOUT_TILED) d["tiled_picture"] = tiled(index, info);
    d["pixel_layout"] = py::none();  // from the pack's layout note
    const int noted = decided ? pakmora_reader_pixel_layout(&reader_, index) : 0;
    if (noted > 0) d["pixel_layout"] = pakmora_pixels_name(noted);
    return d;
  }

  py::bytes payload(int index) const {
    pakmora_entry_info info{};
    const int found = pakmora_reader_entry(&reader_, index, &info);  // names it, also on failure
    checked(found, entry_name(index, info));
    // Sized from info.stored, which may be used only because checked has thrown for a failed
    // lookup. The library then writes straight into the new object, with no copy in between.
    py::bytes out(nullptr, Py_ssize_t(info.stored));
    checked(pakmora_reader_payload(&reader_, index, 0, PyBytes_AS_STRING(out.ptr()), info.stored),
            "the payload of " + entry_name(index, info));
    return out;
  }

  // Into a writable buffer of shape (height, width, bytes per pixel) whose
  // pixels and rows are contiguous: a NumPy view of a larger canvas, say,
  // written in place through its row stride.
  void read_into(int index, int x, int y, const py::object &out) {
    Py_buffer v;
    // Asking for strides makes Python fill in v.shape and v.strides, which the test below reads; a
    // read-only object is refused here.
    if (PyObject_GetBuffer(out.ptr(), &v, PyBUF_STRIDES | PyBUF_WRITABLE) != 0)
      throw py::error_already_set();
    // Releases the view on every way out, also when a check below throws. It is created only after
    // the view was obtained.
    std::unique_ptr<Py_buffer, void (*)(Py_buffer *)> hold(&v, PyBuffer_Release);
    pakmora_entry_info info{};
    const int found = pakmora_reader_entry(&reader_, index, &info);
    checked(found, entry_name(index, info));
    // Comes before the shape test, so that a JPEG block is reported as such and not as a buffer of
    // the wrong shape.
    check_pixels(index, info);
    const py::ssize_t bpp = info.bytes_per_pixel;
    // run_read gets only a start address and a row stride, so pixels must be packed within a row.
    // A view 10 pixels wide in a canvas 100 wide, 4 bytes each, has strides (400, 4, 1) and
    // passes, as 400 >= 40. A vertically flipped view has a negative row stride and is refused.
    // ndim is tested before the third dimension is touched, and the INT_MAX limits make the casts
    // below exact.
    if (v.itemsize != 1 || v.ndim != 3 || v.shape[2] != bpp || v.strides[2] != 1 ||
        v.strides[1] != bpp || v.strides[0] < v.shape[1] * bpp || v.shape[0] > INT_MAX ||
        v.shape[1] > INT_MAX)
      throw py::value_error("the buffer must be of bytes, shaped (height, width, " +
                            std::to_string(bpp) + ") with its pixels and rows contiguous");
    const int width = int(v.shape[1]), height = int(v.shape[0]);
    check_rectangle(index, info, x, y, width, height);
    run_read(index, info, x, y, width, height, v.buf, size_t(v.strides[0]));
  }

  // palette: the entry of an i8 picture's palette, whose colours the
  // pixels carry (-1: none).  A palette that cannot be read leaves them
  // without one.
  Pixels read(int index, int x, int y, std::optional<int> w, std::optional<int> h, int palette) {
    pakmora_entry_info info{};
    const int found = pakmora_reader_entry(&reader_, index, &info);  // names it, also on failure
    checked(found, entry_name(index, info));
    // A side left out reaches to the picture's edge: x = 10 in a width of 64 gives 54. An x beyond
    // the edge gives a negative width, which check_rectangle refuses.
    const int width = w ? *w : info.width - x, height = h ? *h : info.height - y;
    // Must come before the buffer is sized: a negative width turned into size_t would ask for a
    // huge allocation.
    check_rectangle(index, info, x, y, width, height);
    Pixels p;
    p.width = width;
    p.height = height;
    p.bytes_per_pixel = info.bytes_per_pixel;
    const int noted = pakmora_reader_pixel_layout(&reader_, index);
    if (noted > 0) p.layout = pakmora_pixels_name(noted);
    const size_t row = size_t(width) * size_t(info.bytes_per_pixel);
    p.bytes.resize(row * size_t(height));
    run_read(index, info, x, y, width, height, p.bytes.data(), row);
    pakmora_entry_info colours{};
    // A palette is one row of 1 to kPaletteColours pixels of 4 bytes. When the entry does not fit
    // that, the pixels are returned without a palette and nothing is raised.
    if (palette >= 0 && pakmora_reader_entry(&reader_, palette, &colours) == PAKMORA_OK &&
        colours.bytes_per_pixel == 4 && colours.height == 1 && colours.width >= 1 &&
        colours.width <= int(pakmora_builder::kPaletteColours)) {
      std::vector<uint8_t> bgra(size_t(colours.width) * 4);
      int status;
      {
        py::gil_scoped_release nogil;
        // run_read has released the mutex by now; std::mutex is not recursive, so this second read
        // could not take it from inside the first.
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t need = pakmora_reader_scratch_size(&reader_, palette);
        if (scratch_.size() < need) scratch_.resize(need);
        status = pakmora_reader_read(&reader_, &cache_, palette, 0, 0, colours.width, 1,
                                     bgra.data(), bgra.size(), scratch_.data(), scratch_.size());
      }
      // Both fields are set together and only after a good read, so palette_entry >= 0 means that
      // the colours are there.
      if (status >= 0) p.palette_entry = palette, p.palette.swap(bgra);
    }
    return p;
  }

 private:
  static std::string rectangle(int x, int y, int width, int height) {
    return "the rectangle " + std::to_string(width) + "x" + std::to_string(height) + " at " +
           std::to_string(x) + "," + std::to_string(y);
  }

  static void check_pixels(int index, const pakmora_entry_info &info) {
    if (info.layout == PAKMORA_LAYOUT_JPEG)
      fail(PAKMORA_ERR_JPEG, entry_name(index, info) + " is a JPEG block: it has no pixels");
  }

  // The rectangle within a picture with pixels, or a failure naming both.
  static void check_rectangle(int index, const pakmora_entry_info &info, int x, int y, int width,
                              int height) {
    check_pixels(index, info);
    // Written as x > info.width - width because x + width could overflow for a large x. In a
    // picture 64 wide, a width of 16 allows x up to 48. The sign tests come first, so the
    // subtraction only makes the number smaller. An empty rectangle at the far edge, x = 64 with
    // width 0, passes.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x > info.width - width ||
        y > info.height - height)
      fail(PAKMORA_ERR_REGION, rectangle(x, y, width, height) + " reaches outside the " +
                                   std::to_string(info.width) + "x" + std::to_string(info.height) +
                                   " picture of " + entry_name(index, info));
  }

  // One read, without the GIL, through the shared cache and scratch.
  void run_read(int index, const pakmora_entry_info &info, int x, int y, int width, int height,
                void *dst, size_t stride) {
    int status;
    {
      py::gil_scoped_release nogil;
      // Taken after the GIL is released and, by reverse destruction, given back before the GIL is
      // taken again. A thread thus never waits for one while holding the other, which could
      // deadlock two reads of the same Reader.
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t need = pakmora_reader_scratch_size(&reader_, index);
      // The need depends on the entry; the buffer only grows, so later reads reuse the largest
      // size so far.
      if (scratch_.size() < need) scratch_.resize(need);
      status = pakmora_reader_read(&reader_, &cache_, index, x, y, width, height, dst, stride,
                                   scratch_.data(), scratch_.size());
    }
    // Outside the block, so a failure is thrown with the mutex free and the GIL held.
    checked(status,
            "cannot read " + rectangle(x, y, width, height) + " of " + entry_name(index, info));
  }

  // "entry 3 (home)": the table facts are there also when the entry fails.
  static std::string entry_name(int index, const pakmora_entry_info &info) {
    return "entry " + std::to_string(index) + " (" + info.name + ")";
  }

  // Negative values are failures and throw with the library's text added; zero and above pass
  // through, which lets find return an index this way.
  int checked(int status, const std::string &what) const {
    if (status < 0) fail(status, what + ": " + pakmora_strerror(status));
    return status;
  }

  // A tiled picture's header, with the sizes of its tiles when every record
  // lies within the payload.
  py::dict tiled(int index, const pakmora_entry_info &info) const {
    // Takes the lowest byte first by shifting, so the text is the same on either byte order:
    // 0x44434241 gives "ABCD".
    const char magic[4] = {char(info.magic), char(info.magic >> 8), char(info.magic >> 16),
                           char(info.magic >> 24)};
    py::object smallest = py::none(), largest = py::none();
    uint32_t lo = UINT32_MAX, hi = 0, offset, length;
    // No tiles, or one record that cannot be read, leaves both sizes None. Lengths of 300, 120 and
    // 500 give 120 and 500.
    bool records = info.tiles > 0;
    for (uint32_t t = 0; records && t < info.tiles; ++t) {
      records = pakmora_reader_tile(&reader_, index, t, &offset, &length) == PAKMORA_OK;
      lo = std::min(lo, length);
      hi = std::max(hi, length);
    }
    if (records) smallest = py::int_(lo), largest = py::int_(hi);
    py::dict d;
    d["magic"] = latin1(magic, 4);
    d["magic_value"] = info.magic;
    d["layout"] = info.whole ? "whole" : "tiles";
    d["width"] = info.picture_width;
    d["height"] = info.picture_height;
    d["tile_width"] = info.tile_width;
    d["tile_height"] = info.tile_height;
    d["pixel_format"] = info.pixel_format;
    d["bytes_per_pixel"] = info.bytes_per_pixel;
    d["tile_count"] = info.tile_count_field;
    d["tiles"] = info.tiles;
    d["smallest_tile"] = smallest;
    d["largest_tile"] = largest;
    return d;
  }

  // Keeps the source buffer held, since reader_ points into its memory rather than into a copy.
  std::unique_ptr<Bytes> bytes_;
  pakmora_reader reader_;
  std::vector<uint8_t> cache_memory_;
  pakmora_cache cache_;
  std::vector<uint8_t> scratch_;
  // Guards cache_ and scratch_, which every pixel read changes; code that passes either to the
  // library must hold it.
  std::mutex mutex_;
};

}  // namespace

void bind_reader(py::module_ &m) {
  m.def(
      "noted_layouts",
      [](const py::bytes &header) -> py::object {
        const std::string h = header;
        uint8_t bytes[16] = {0}, layouts[4];
        if (h.size() != 16) throw py::value_error("a pack header is 16 bytes");
        std::memcpy(bytes, h.data(), 16);
        // Without a note the whole answer is None; with one, a dict comes back in which single
        // codes may still be None.
        if (!pakmora_layout_note_read(bytes, layouts)) return py::none();
        py::dict d;
        // The keys run from 1 to 4 while the array starts at 0, so layouts[0] is found under key
        // 1.
        for (int k = 0; k < 4; ++k)
          d[py::int_(k + 1)] = layouts[k] ? py::object(py::str(pakmora_pixels_name(layouts[k])))
                                          : py::object(py::none());
        return std::move(d);
      },
      py::arg("header"));
  py::class_<Reader>(m, "Reader")
      .def(py::init<const py::object &, size_t, const std::string &>(), py::arg("source"),
           py::arg("cache_bytes"), py::arg("form"))
      .def_property_readonly("count", &Reader::count)
      .def_property_readonly("header", &Reader::header)
      .def_property_readonly("size", &Reader::size)
      .def("find", &Reader::find, py::arg("name"))
      .def("entry", &Reader::entry, py::arg("index"))
      .def("payload", &Reader::payload, py::arg("index"))
      .def("read_into", &Reader::read_into, py::arg("index"), py::arg("x"), py::arg("y"),
           py::arg("out"))
      .def("read", &Reader::read, py::arg("index"), py::arg("x"), py::arg("y"), py::arg("width"),
           py::arg("height"), py::arg("palette") = -1);
}

}  // namespace pakmora_py
