// SPDX-License-Identifier: MIT
// Golden capture: runs the seven members over a list of packs with several
// worker counts and prints everything a host can observe (each message with
// its channel, the status, the last error text, every output file's size and
// hash, the results of res_pic_open and res_pic_close), so that two builds
// can be compared with diff.  Uses the public header alone.
//
//   pakmora_golden [--api] WORKDIR PACK...
//
// --api runs the compressions, decompressions and listings through the C
// job API instead of the class: the capture must come out the same.
//
// WORKDIR receives the outputs and the damaged variants of each pack; its
// path appears in messages, so keep it the same between the two runs.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pakmora.h"

namespace {

std::string g_log;
bool g_api = false;  // through the C job API
int g_status = 0;    // its status and text, when it ran the job
std::string g_error;

void escape_into(std::string &out, const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
      out += char(*p);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p);
      out += hex;
    }
  }
}

extern "C" void sink(int channel, const char *text, void *) {
  g_log += channel == PAKMORA_CHANNEL_DEBUG ? "  debug " : "  console ";
  escape_into(g_log, text);
  g_log += '\n';
}

bool read_file(const std::string &path, std::vector<unsigned char> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string file_facts(const std::string &path) {
  std::vector<unsigned char> bytes;
  if (!read_file(path, bytes)) return "none";
  uint64_t h = 1469598103934665603ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  char text[64];
  std::snprintf(text, sizeof text, "%zu %016llx", bytes.size(), (unsigned long long)h);
  return text;
}

void report(const char *what, const std::string &in, int workers, const std::string &out) {
  std::string line = "== ";
  line += what;
  line += " ";
  escape_into(line, in.c_str());
  line += " w" + std::to_string(workers) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fputs(g_log.c_str(), stdout);
  const bool api = g_api && g_status != 1;
  std::string tail =
      "  status " + std::to_string(api ? g_status : pakmora_last_status()) + " error ";
  escape_into(tail, api ? g_error.c_str() : pakmora_last_error());
  g_status = 1;
  tail += "\n  out " + file_facts(out) + "\n";
  std::fputs(tail.c_str(), stdout);
  g_log.clear();
}

enum class Op { kPack, kPayloads, kDecompress, kDump };

// One job, through the class or the C job API.
void run(Op op, std::string in, std::string out, int workers) {
  if (!g_api) {
    Pakmora lib;
    switch (op) {
      case Op::kPack: lib.res_pic_compress(&in[0], &out[0], true); break;
      case Op::kPayloads: lib.res_pic_compress(&in[0], &out[0], false); break;
      case Op::kDecompress: lib.res_pic_decompress(&in[0], &out[0]); break;
      case Op::kDump: lib.res_pic_dump(&in[0], &out[0]); break;
    }
    return;
  }
  pakmora_options o = {};
  o.workers = workers;
  o.sink = sink;
  o.payloads_only = op == Op::kPayloads;
  if (op == Op::kPack || op == Op::kPayloads)
    g_status = pakmora_compress_file(in.c_str(), out.c_str(), &o);
  else if (op == Op::kDecompress)
    g_status = pakmora_decompress_file(in.c_str(), out.c_str(), &o);
  else
    g_status = pakmora_list_file(in.c_str(), out.c_str(), &o);
  g_error = pakmora_job_error();
}

void run_all(const std::string &work, const std::string &in) {
  Pakmora lib;
  const std::string packed = work + "/packed", payloads = work + "/payloads", back = work + "/back",
                    listing = work + "/listing";
  for (int workers : {1, 2, 8}) {
    pakmora_set_workers(workers);
    std::remove(packed.c_str());
    run(Op::kPack, in, packed, workers);
    report("compress", in, workers, packed);
    run(Op::kPayloads, in, payloads, workers);
    report("payloads", in, workers, payloads);
    run(Op::kDecompress, in, back, workers);
    report("decompress", in, workers, back);
    run(Op::kDecompress, packed, back, workers);
    report("decompress-packed", in, workers, back);
    run(Op::kDump, in, listing, workers);
    report("dump", in, workers, listing);
    run(Op::kDump, packed, listing, workers);
    report("dump-packed", in, workers, listing);
  }
  for (bool recompute : {false, true}) {
    std::string a = in, b = listing;
    const int opened = lib.res_pic_open(&a[0], &b[0], recompute);
    const int closed = lib.res_pic_close();
    g_log += "  open " + std::to_string(opened) + " close " + std::to_string(closed) + "\n";
    report(recompute ? "open-recompute" : "open", in, 1, listing);
  }
}

// Variants of a pack: cut short at seven points, and single bytes changed in
// the header, the table and the data.
std::vector<std::string> damaged(const std::string &work, const std::string &in, int tag) {
  std::vector<std::string> paths;
  std::vector<unsigned char> bytes;
  if (!read_file(in, bytes) || bytes.size() < 16) return paths;
  const std::string base = work + "/damaged" + std::to_string(tag) + "-";
  for (int k = 1; k < 8; ++k) {
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + long(bytes.size() * k / 8));
    paths.push_back(base + "cut" + std::to_string(k));
    write_file(paths.back(), cut);
  }
  const size_t count = bytes[4] | (bytes[5] << 8);
  std::vector<size_t> at = {13,
                            14,
                            17,
                            20,
                            22,
                            16 + 16 * count,
                            16 + 16 * count + 2,
                            16 + 16 * count + 6,
                            16 + 16 * count + 40};
  for (size_t k = 1; k < 8; ++k) at.push_back(bytes.size() * k / 8);
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] >= bytes.size()) continue;
    std::vector<unsigned char> changed = bytes;
    changed[at[i]] ^= (i % 3 == 0) ? 0xFF : (i % 3 == 1) ? 0x01 : 0x80;
    paths.push_back(base + "flip" + std::to_string(i));
    write_file(paths.back(), changed);
  }
  return paths;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--api") {
    g_api = true;
    --argc;
    ++argv;
  }
  g_status = 1;
  if (argc < 3) {
    std::fprintf(stderr, "usage: pakmora_golden WORKDIR PACK...\n");
    return 2;
  }
  pakmora_set_log_sink(sink, nullptr);
  const std::string work = argv[1];
  // Inputs a host gets wrong: missing, a folder, the output being the input,
  // an output in a folder that does not exist.
  {
    Pakmora lib;
    std::string missing = work + "/missing", folder = work, out = work + "/out",
                nowhere = work + "/no/such/folder/out", same = std::string(argv[2]);
    run(Op::kPack, missing, out, 1);
    report("compress", "missing", 1, out);
    run(Op::kDecompress, folder, out, 1);
    report("decompress", "folder", 1, out);
    run(Op::kDump, same, nowhere, 1);
    report("dump", "nowhere", 1, nowhere);
    std::vector<unsigned char> bytes;
    read_file(same, bytes);
    std::string copy = work + "/copy";
    write_file(copy, bytes);
    run(Op::kDecompress, copy, copy, 1);
    report("decompress", "same", 1, copy);
    lib.res_pic_compress(nullptr, &out[0], true);
    report("compress", "null", 1, out);
    const int closed = lib.res_pic_close();
    g_log += "  close " + std::to_string(closed) + "\n";
    report("close", "idle", 1, out);
  }
  int tag = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string in = argv[i];
    run_all(work, in);
    struct stat st;
    // Damage only the small packs: the large ones add time, not cases.
    if (stat(in.c_str(), &st) == 0 && st.st_size < (1 << 20))
      for (const std::string &d : damaged(work, in, tag++)) run_all(work, d);
  }
  return 0;
}
