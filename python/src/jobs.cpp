// SPDX-License-Identifier: MIT
// Whole-pack jobs: compress, decompress and list a pack file into another,
// each a job of its own through the library's job API, so Python threads can
// run jobs at once.
//
// The job runs with the GIL released; the callables given for messages and
// progress are called with it held again.  An exception raised by one of
// them is kept (the first one), no callable is called after it, the job is
// stopped at its next progress call, and the exception is raised once the
// job has ended.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "binding.h"
#include "pakmora.h"

namespace pakmora_py {
namespace {

enum class Kind { kCompress, kDecompress, kList, kListText };

struct Callables {
  py::object progress, log;  // None when not given
  std::unique_ptr<py::error_already_set> raised;
};

extern "C" void drop_message(int, const char *, void *) {}

extern "C" void log_sink(int, const char *text, void *user) {
  Callables &c = *static_cast<Callables *>(user);
  py::gil_scoped_acquire gil;
  if (c.raised) return;
  try {
    c.log(latin1(text, std::strlen(text)));
  } catch (py::error_already_set &e) {
    c.raised = std::make_unique<py::error_already_set>(std::move(e));
  }
}

// Goes on unless the callable returned False, or it or a signal handler raised.
extern "C" int progress_call(void *user, int entry, int count, uint64_t bytes_in,
                             uint64_t bytes_out) {
  Callables &c = *static_cast<Callables *>(user);
  py::gil_scoped_acquire gil;
  if (c.raised) return 0;
  try {
    // Ctrl-C (on the main thread) stops a long job with KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (c.progress.is_none()) return 1;
    return c.progress(entry, count, bytes_in, bytes_out).is(py::bool_(false)) ? 0 : 1;
  } catch (py::error_already_set &e) {
    c.raised = std::make_unique<py::error_already_set>(std::move(e));
    return 0;
  }
}

// The listing's lines, gathered in memory (no GIL needed).
extern "C" int gather(void *user, const void *bytes, size_t length) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(bytes), length);
  return 0;
}

// Runs a job; kListText gathers the listing into text instead of a file.
void job(Kind kind, const std::string &in, const std::string &out, int workers, bool payloads_only,
         py::object progress, py::object log, std::string *text = nullptr,
         bool auto_tiles = false) {
  if (workers < 0 || workers > 256) throw py::value_error("workers must be 0 to 256");
  Callables calls{std::move(progress), std::move(log), nullptr};
  pakmora_options o;
  std::memset(&o, 0, sizeof o);
  o.workers = workers;  // the job API's rule: 0 one per core
  // Without a log callable the messages go nowhere, as a library's should.
  o.sink = calls.log.is_none() ? drop_message : log_sink;
  o.sink_user = &calls;
  o.progress = progress_call;  // also stops a job whose log callable raised
  o.progress_user = &calls;
  o.payloads_only = payloads_only;
  o.tiles = auto_tiles ? PAKMORA_TILES_AUTO : PAKMORA_TILES_HEADER;
  int status;
  std::string error;
  {
    py::gil_scoped_release nogil;
    switch (kind) {
      case Kind::kCompress: status = pakmora_compress_file(in.c_str(), out.c_str(), &o); break;
      case Kind::kDecompress: status = pakmora_decompress_file(in.c_str(), out.c_str(), &o); break;
      case Kind::kList: status = pakmora_list_file(in.c_str(), out.c_str(), &o); break;
      default: status = pakmora_list_to(in.c_str(), gather, text, &o); break;
    }
    error = pakmora_job_error();  // on the job's thread
  }
  if (calls.raised) throw std::move(*calls.raised);
  if (status == PAKMORA_ERR_STOPPED && error.empty()) error = "stopped by the progress callable";
  if (status != PAKMORA_OK) fail(status, error.empty() ? pakmora_strerror(status) : error);
}

}  // namespace

void bind_jobs(py::module_ &m) {
  m.def(
      "compress",
      [](const std::string &in, const std::string &out, int workers, bool payloads_only,
         const std::string &tiles, py::object progress, py::object log) {
        if (tiles != "header" && tiles != "auto")
          throw py::value_error("tiles is \"header\" or \"auto\", not \"" + tiles + "\"");
        job(Kind::kCompress, in, out, workers, payloads_only, progress, log, nullptr,
            tiles == "auto");
      },
      py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("workers"), py::arg("payloads_only"),
      py::arg("tiles"), py::arg("progress"), py::arg("log"));
  m.def(
      "listing_text",
      [](const std::string &in, int workers, py::object progress, py::object log) {
        std::string text;
        job(Kind::kListText, in, std::string(), workers, false, progress, log, &text);
        return py::bytes(text);
      },
      py::arg("src"), py::kw_only(), py::arg("workers"), py::arg("progress"), py::arg("log"));
  // decompress and listing take the same arguments.
  for (const auto &[name, kind] :
       {std::make_pair("decompress", Kind::kDecompress), std::make_pair("listing", Kind::kList)}) {
    const Kind k = kind;
    m.def(
        name,
        [k](const std::string &in, const std::string &out, int workers, py::object progress,
            py::object log) { job(k, in, out, workers, false, progress, log); },
        py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("workers"), py::arg("progress"),
        py::arg("log"));
  }
}

}  // namespace pakmora_py
