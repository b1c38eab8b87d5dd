// Reading packs: the entries of a pack and its pictures, any rectangle.
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "binding.h"
#include "json_writer.h"
#include "pack_facts.h"
#include "pakmora.h"
#include "pixels.h"

namespace pakmora_py {
namespace {

const char *layout_text(int layout) {
  switch (layout) {
    case PAKMORA_LAYOUT_RAW: return "raw";
    case PAKMORA_LAYOUT_LZ4: return "lz4";
    case PAKMORA_LAYOUT_TILED: return "tiled";
    case PAKMORA_LAYOUT_JPEG: return "jpeg";
  }
  return "unknown";
}

py::object tiled_facts(const pakmora_cli::EntryFacts &f) {
  if (!f.tiled) return py::none();
  const pakmora_cli::TiledFacts &t = f.tiled_facts;
  const bool sizes = t.records_read && t.tiles > 0;
  py::dict d;
  d["magic"] = std::string(t.tag, 4);
  d["magic_value"] = t.magic;
  d["layout"] = t.whole ? "whole" : "tiles";
  d["width"] = t.width;
  d["height"] = t.height;
  d["tile_width"] = t.tile_width;
  d["tile_height"] = t.tile_height;
  d["pixel_format"] = t.pixel_format;
  d["bytes_per_pixel"] = t.bytes_per_pixel;
  d["tile_count"] = t.tile_count;
  d["tiles"] = t.tiles;
  d["smallest_tile"] = sizes ? py::object(py::int_(t.smallest_tile)) : py::none();
  d["largest_tile"] = sizes ? py::object(py::int_(t.largest_tile)) : py::none();
  return std::move(d);
}

// A pack file opened for reading: its entries' facts, loaded once, and its
// pictures read on demand.
class Reader {
 public:
  explicit Reader(const std::string &path) : path_(path) {
    pakmora_entry first;
    const int status = pakmora_find_entry(path.c_str(), nullptr, 0, &first);
    if (status != PAKMORA_OK && status != PAKMORA_ERR_NO_ENTRY)
      fail(status, "cannot read " + path + ": " + pakmora_status_name(status));
    pakmora_cli::PackFile pack;
    std::string error;
    if (!pakmora_cli::load_pack_facts(path, pack, header_, facts_, error))
      fail(PAKMORA_ERR_NOT_PACK, error);
    file_size_ = pack.size;
    entries_ = pack.entries;
  }

  int count() const { return int(entries_.size()); }
  py::bytes header() const { return py::bytes(reinterpret_cast<const char *>(header_), 16); }
  uint64_t file_size() const { return file_size_; }

  py::dict entry(int index) const {
    const pakmora_cli::PackFileEntry &e = entries_.at(size_t(index));
    const pakmora_cli::EntryFacts &f = facts_[size_t(index)];
    pakmora_entry info;
    const int status = pakmora_find_entry(path_.c_str(), nullptr, index, &info);
    const size_t name_length = std::strlen(e.name);
    std::string name_json;
    pakmora_cli::json_append_string(name_json, e.name, name_length);
    py::dict d;
    d["index"] = index;
    d["name_json"] = name_json;
    d["name_bytes"] = py::bytes(e.name, name_length);
    d["type"] = e.type;
    d["width"] = e.width;
    d["height"] = e.height;
    d["offset"] = e.offset;
    d["entry_length"] = e.length;
    d["payload_length"] = f.payload_length;
    d["bytes_per_pixel"] = f.bytes_per_pixel;
    d["raw_size"] = f.raw_size;
    d["layout"] = status == PAKMORA_OK ? layout_text(info.layout) : "damaged";
    d["tiled_picture"] = tiled_facts(f);
    return d;
  }

  Pixels read(int index, int x, int y, std::optional<int> w, std::optional<int> h) const {
    pakmora_entry info;
    int status;
    {
      py::gil_scoped_release nogil;
      status = pakmora_find_entry(path_.c_str(), nullptr, index, &info);
    }
    if (status != PAKMORA_OK) fail(status, "cannot read entry " + std::to_string(index));
    const int width = w ? *w : info.width - x, height = h ? *h : info.height - y;
    Pixels p;
    p.width = width;
    p.height = height;
    p.bytes_per_pixel = info.bytes_per_pixel;
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > info.width ||
        y + height > info.height)
      fail(PAKMORA_ERR_REGION, "the rectangle " + std::to_string(width) + "x" +
                                   std::to_string(height) + " at " + std::to_string(x) + "," +
                                   std::to_string(y) + " is outside the picture " +
                                   std::to_string(info.width) + "x" + std::to_string(info.height));
    p.bytes.resize(size_t(width) * size_t(height) * size_t(info.bytes_per_pixel));
    {
      py::gil_scoped_release nogil;
      status = pakmora_read_region(path_.c_str(), nullptr, index, x, y, width, height,
                                   p.bytes.data(), p.bytes.size());
    }
    if (status < 0) fail(status, std::string("cannot read entry ") + info.name);
    return p;
  }

 private:
  std::string path_;
  uint8_t header_[16];
  uint64_t file_size_ = 0;
  std::vector<pakmora_cli::PackFileEntry> entries_;
  std::vector<pakmora_cli::EntryFacts> facts_;
};

}  // namespace

void bind_reader(py::module_ &m) {
  py::class_<Reader>(m, "Reader")
      .def(py::init<const std::string &>(), py::arg("path"))
      .def_property_readonly("count", &Reader::count)
      .def_property_readonly("header", &Reader::header)
      .def_property_readonly("file_size", &Reader::file_size)
      .def("entry", &Reader::entry, py::arg("index"))
      .def("read", &Reader::read, py::arg("index"), py::arg("x"), py::arg("y"), py::arg("width"),
           py::arg("height"));
}

}  // namespace pakmora_py
