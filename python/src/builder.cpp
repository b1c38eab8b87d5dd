// SPDX-License-Identifier: MIT
// Building raw packs from pictures (a manifest file, a folder, or a manifest
// as a Python dict) and unpacking packs into pictures, through the pack
// builder.  Each call returns (status, error, report): 0, 1 (the pictures
// cannot be read or stored, an output cannot be written) or 2 (the manifest
// or a setting is wrong); the package raises its BuildError and ManifestError.
#include "builder.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "binding.h"

namespace pakmora_py {
namespace {

namespace pb = pakmora_builder;

// A dict or list that cannot be a manifest's tree (one that holds itself, or
// nests deeper than the readers of manifest files allow), or a value no
// manifest can hold, named by where it stands.  Caught by load, a manifest
// error as the loader's own range errors are.
struct BadShape {
  std::string error;
};

int64_t manifest_int(py::handle v, const std::string &where) {
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0)
    throw BadShape{where + ": " + std::string(py::str(v)) +
                   " is beyond 64 bits (a manifest's ints are -2^63 to 2^63 - 1)"};
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return int64_t(n);
}

// The tree of v, at where ("manifest.pictures[2]").  path holds the dicts and
// lists v stands in, to tell a cycle from a shared value.
pb::ManifestValue manifest_value(py::handle v, const std::string &where,
                                 std::vector<PyObject *> &path) {
  if (py::isinstance<py::bool_>(v)) return pb::ManifestValue::of(v.cast<bool>());
  if (py::isinstance<py::int_>(v)) return pb::ManifestValue::of(manifest_int(v, where));
  if (py::isinstance<py::str>(v)) return pb::ManifestValue::of(v.cast<std::string>());
  if (py::hasattr(v, "__fspath__"))
    return pb::ManifestValue::of(py::module_::import("os").attr("fsdecode")(v).cast<std::string>());
  const bool dict = py::isinstance<py::dict>(v);
  if (dict || py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
    for (PyObject *outer : path)
      if (outer == v.ptr())
        throw BadShape{where + ": the " + (dict ? "dict" : "list") + " contains itself"};
    if (path.size() >= size_t(pb::kMaxManifestDepth))
      throw BadShape{where + ": tables and arrays nested deeper than " +
                     std::to_string(pb::kMaxManifestDepth) + " levels"};
    path.push_back(v.ptr());
  }
  if (dict) {
    pb::ManifestValue t = pb::ManifestValue::table();
    for (auto item : v.cast<py::dict>()) {
      if (!py::isinstance<py::str>(item.first))
        throw py::type_error(where + ": keys are str, not " +
                             std::string(py::str(py::type::of(item.first).attr("__name__"))));
      const std::string key = item.first.cast<std::string>();
      t.set(key, manifest_value(item.second, where + "." + key, path));
    }
    path.pop_back();
    return t;
  }
  if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
    pb::ManifestValue a = pb::ManifestValue::array();
    size_t i = 0;
    for (auto item : v)
      a.items.push_back(manifest_value(item, where + "[" + std::to_string(i++) + "]", path));
    path.pop_back();
    return a;
  }
  throw py::type_error(where + ": a manifest holds bool, int, str, list and dict values, not " +
                       std::string(py::str(py::type::of(v).attr("__name__"))));
}

// The error is decoded as Latin-1, which accepts every byte, so a message holding a file name that
// is not UTF-8 can still be reported.
py::tuple result(int status, const std::string &error, py::object report) {
  return py::make_tuple(status, latin1(error.data(), error.size()), std::move(report));
}

// The manifest: a dict (paths from base_dir), a manifest file, or a folder
// (its pakmora.toml or pakmora.json, else its pictures).
bool load(const py::object &source, const std::string &base_dir, pb::Manifest &m,
          std::string &error) {
  if (py::isinstance<py::dict>(source)) {
    std::vector<PyObject *> path;
    pb::ManifestValue root;
    try {
      root = manifest_value(source, "manifest", path);
    } catch (const BadShape &bad) {
      return error = bad.error, false;
    }
    return pb::load_manifest_value(root, base_dir, "manifest", m, error);
  }
  const std::string path = source.cast<std::string>();
  if (py::module_::import("os").attr("path").attr("isdir")(source).cast<bool>()) {
    const std::string file = pb::folder_manifest(path);
    return file.empty() ? pb::folder_as_manifest(path, m, error)
                        : pb::load_manifest_file(file, m, error);
  }
  return pb::load_manifest_file(path, m, error);
}

py::tuple build_raw(const py::object &source, const std::string &base_dir,
                    const std::string &raw_path, std::optional<int> type,
                    std::optional<std::string> layout, std::optional<int> tile_method,
                    std::optional<std::pair<int, int>> tile, std::optional<bool> recode,
                    std::optional<int> depth, std::optional<std::string> masks, int workers,
                    const std::string &compressed_path, bool tiles_auto) {
  pb::Manifest m;
  std::string error;
  if (!load(source, base_dir, m, error)) return result(pb::kBuildManifestError, error, py::none());
  pb::BuildSettings settings;
  if (type) {
    if (*type < 0 || *type > 255) throw py::value_error("type is 0 to 255");
    settings.defaults.type = uint8_t(*type);
  }
  if (layout) {
    pb::PixelLayout l;
    if (!pb::build_layout_from_name(*layout, l))
      throw py::value_error("unknown pixel layout \"" + *layout +
                            "\"; the layouts: " + pb::layout_names() + ", i8");
    settings.defaults.layout = l;
  }
  if (tile_method) settings.tile_method = uint8_t(*tile_method);
  if (tile) {
    if (tile->first < 1 || tile->first > 65535 || tile->second < 1 || tile->second > 65535)
      throw py::value_error("tile sides are 1 to 65535");
    settings.defaults.tile = std::make_pair(uint16_t(tile->first), uint16_t(tile->second));
  }
  if (recode) settings.defaults.recode = *recode;
  if (depth) {
    if (*depth != 16 && *depth != 32) throw py::value_error("depth is 16 or 32");
    settings.defaults.depth = *depth;
  }
  if (masks) {
    if (*masks != "a8" && *masks != "none") throw py::value_error("masks is \"a8\" or \"none\"");
    settings.defaults.masks = *masks == "a8";
  }
  // The command line's worker rule: 0 (or less) one per core, at most 256.
  const unsigned cores = std::thread::hardware_concurrency();
  settings.workers = std::min(256, workers > 0 ? workers : cores ? int(cores) : 1);
  settings.compressed_path = compressed_path;  // "": the raw pack alone
  settings.tiles_auto = tiles_auto;            // with compressed_path: each picture's smallest

  pb::BuildReport report;
  int status;
  {
    py::gil_scoped_release nogil;
    status = pb::build_pack(m, settings, raw_path, report);
  }
  if (status != pb::kBuildOk) return result(status, report.error, py::none());
  py::list pictures;
  for (const pb::BuiltPicture &p : report.pictures) {
    py::dict d;
    d["name"] = latin1(p.name.data(), p.name.size());
    d["file"] = p.file;
    d["type"] = p.type;
    d["layout"] = p.layout;
    d["width"] = p.width;
    d["height"] = p.height;
    d["bytes"] = p.bytes;
    if (p.mask_colour) {
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%02x%02x%02x", (*p.mask_colour)[0],
                    (*p.mask_colour)[1], (*p.mask_colour)[2]);
      d["colour"] = std::string(colour);
    } else {
      d["colour"] = py::none();
    }
    d["palette"] = p.palette >= 0 ? py::object(py::int_(p.palette)) : py::object(py::none());
    d["copy_of"] = p.copy_of >= 0 ? py::object(py::int_(p.copy_of)) : py::object(py::none());
    pictures.append(d);
  }
  py::dict r;
  r["pictures"] = pictures;
  r["inputs"] = report.inputs;
  r["pack_bytes"] = report.pack_bytes;
  return result(status, "", r);
}

// Each pair in layouts becomes one rule, added in the order given. A rule that is refused raises
// ValueError, labelled for instance "layouts[7]" for the pair starting with 7, before unpacking
// has begun.
py::tuple unpack(const std::string &pack, const std::string &dir,
                 const std::vector<std::pair<int, std::string>> &layouts, bool force) {
  pb::UnpackOptions options;
  options.force = force;
  std::string error;
  for (const auto &rule : layouts)
    if (!pb::add_show_rule(std::to_string(rule.first), rule.second,
                           "layouts[" + std::to_string(rule.first) + "]", options.layouts, error))
      throw py::value_error(error);
  pb::UnpackReport report;
  int status;
  {
    py::gil_scoped_release nogil;
    status = pb::unpack_pack(pack, dir, options, report);
  }
  if (status != pb::kBuildOk) return result(status, report.error, py::none());
  py::dict r;
  r["notes"] = report.notes;
  r["files"] = report.files;
  r["entries"] = report.entries;
  return result(status, "", r);
}

}  // namespace

void bind_builder(py::module_ &m) {
  m.def("build_raw", &build_raw, py::arg("source"), py::arg("base_dir"), py::arg("raw_path"),
        py::arg("type"), py::arg("layout"), py::arg("tile_method"), py::arg("tile"),
        py::arg("recode"), py::arg("depth"), py::arg("masks"), py::arg("workers"),
        py::arg("compressed_path") = std::string(), py::arg("tiles_auto") = false);
  m.def("unpack", &unpack, py::arg("pack"), py::arg("dir"), py::arg("layouts"), py::arg("force"));
}

}  // namespace pakmora_py
