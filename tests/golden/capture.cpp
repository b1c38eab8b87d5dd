// Golden capture: runs the seven members over a list of packs with several
// worker counts and prints everything a host can observe (each message with
// its channel, the status, the last error text, every output file's size and
// hash, the results of res_pic_open and res_pic_close), so that two builds
// can be compared with diff.  Uses the public header alone.
//
//   pakmora_golden WORKDIR PACK...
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
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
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
  std::string tail = "  status " + std::to_string(pakmora_last_status()) + " error ";
  escape_into(tail, pakmora_last_error());
  tail += "\n  out " + file_facts(out) + "\n";
  std::fputs(tail.c_str(), stdout);
  g_log.clear();
}

void run_all(const std::string &work, const std::string &in) {
  Pakmora lib;
  const std::string packed = work + "/packed", payloads = work + "/payloads",
                    back = work + "/back", listing = work + "/listing";
  for (int workers : {1, 2, 8}) {
    pakmora_set_workers(workers);
    std::remove(packed.c_str());
    std::string a = in, b = packed;
    lib.res_pic_compress(&a[0], &b[0], true);
    report("compress", in, workers, packed);
    b = payloads;
    lib.res_pic_compress(&a[0], &b[0], false);
    report("payloads", in, workers, payloads);
    b = back;
    lib.res_pic_decompress(&a[0], &b[0]);
    report("decompress", in, workers, back);
    std::string p = packed;
    lib.res_pic_decompress(&p[0], &b[0]);
    report("decompress-packed", in, workers, back);
    b = listing;
    lib.res_pic_dump(&a[0], &b[0]);
    report("dump", in, workers, listing);
    lib.res_pic_dump(&p[0], &b[0]);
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
  std::vector<size_t> at = {13, 14, 17, 20, 22, 16 + 16 * count, 16 + 16 * count + 2,
                            16 + 16 * count + 6, 16 + 16 * count + 40};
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
    lib.res_pic_compress(&missing[0], &out[0], true);
    report("compress", "missing", 1, out);
    lib.res_pic_decompress(&folder[0], &out[0]);
    report("decompress", "folder", 1, out);
    lib.res_pic_dump(&same[0], &nowhere[0]);
    report("dump", "nowhere", 1, nowhere);
    std::vector<unsigned char> bytes;
    read_file(same, bytes);
    std::string copy = work + "/copy";
    write_file(copy, bytes);
    lib.res_pic_decompress(&copy[0], &copy[0]);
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
