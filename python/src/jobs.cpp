// Whole-pack jobs: compress, decompress and list a pack file into another.
//
// The job runs with the GIL released, so other Python threads go on; the
// callables given for messages and progress are called with it held again,
// from whichever thread the library calls from.  An exception raised by one
// of them is kept (the first one), no callable is called after it, and it is
// raised once the job has ended.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "binding.h"
#include "pakmora.h"

namespace pakmora_py {
namespace {

enum class Kind { kCompress, kDecompress, kList };

struct Callables {
  py::object progress, log;  // None when not given
  std::unique_ptr<py::error_already_set> raised;
};

// Called with the GIL held.  Keeps the first exception.
void call_log(Callables &c, const char *text) {
  if (c.raised) return;
  try {
    c.log(latin1(text, std::strlen(text)));
  } catch (py::error_already_set &e) {
    c.raised = std::make_unique<py::error_already_set>(std::move(e));
  }
}

extern "C" void drop_message(int, const char *, void *) {}

extern "C" void log_sink(int, const char *text, void *user) {
  py::gil_scoped_acquire gil;
  call_log(*static_cast<Callables *>(user), text);
}

// The class members run one job at a time in the whole process.
std::mutex g_job_lock;

int run_job(Kind kind, const std::string &in, const std::string &out, int workers,
            bool payloads_only, Callables &calls, std::string &error) {
  std::lock_guard<std::mutex> lock(g_job_lock);
  pakmora_set_workers(workers);
  // Without a log callable the messages go nowhere, as a library's should.
  if (calls.log.is_none())
    pakmora_set_log_sink(drop_message, nullptr);
  else
    pakmora_set_log_sink(log_sink, &calls);
  Pakmora p;
  char *i = const_cast<char *>(in.c_str()), *o = const_cast<char *>(out.c_str());
  switch (kind) {
    case Kind::kCompress: p.res_pic_compress(i, o, !payloads_only); break;
    case Kind::kDecompress: p.res_pic_decompress(i, o); break;
    case Kind::kList: p.res_pic_dump(i, o); break;
  }
  pakmora_set_log_sink(nullptr, nullptr);
  error = pakmora_last_error();
  return pakmora_last_status();
}

void job(Kind kind, const std::string &in, const std::string &out, int workers, bool payloads_only,
         py::object progress, py::object log) {
  if (workers < 0 || workers > 256) throw py::value_error("workers must be 0 to 256");
  Callables calls{std::move(progress), std::move(log), nullptr};
  std::string error;
  int status;
  {
    py::gil_scoped_release nogil;
    status = run_job(kind, in, out, workers, payloads_only, calls, error);
  }
  if (calls.raised) throw std::move(*calls.raised);
  if (status != PAKMORA_OK) fail(status, error);
}

}  // namespace

void bind_jobs(py::module_ &m) {
  m.def(
      "compress",
      [](const std::string &in, const std::string &out, int workers, bool payloads_only,
         py::object progress,
         py::object log) { job(Kind::kCompress, in, out, workers, payloads_only, progress, log); },
      py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("workers"), py::arg("payloads_only"),
      py::arg("progress"), py::arg("log"));
  m.def(
      "decompress",
      [](const std::string &in, const std::string &out, int workers, py::object progress,
         py::object log) { job(Kind::kDecompress, in, out, workers, false, progress, log); },
      py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("workers"), py::arg("progress"),
      py::arg("log"));
  m.def(
      "listing",
      [](const std::string &in, const std::string &out, int workers, py::object progress,
         py::object log) { job(Kind::kList, in, out, workers, false, progress, log); },
      py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("workers"), py::arg("progress"),
      py::arg("log"));
}

}  // namespace pakmora_py
