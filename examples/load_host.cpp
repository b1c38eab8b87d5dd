// SPDX-License-Identifier: MIT
// A host that loads the library at run time, as plug-in hosts do: it finds
// the class's members and the C extensions by their exported names
// (LoadLibraryW/GetProcAddress on Windows, dlopen/dlsym elsewhere) and runs
// one job of each kind on a pack.
//
//   pakmora-load-host LIBRARY IN.pack OUTDIR [--sink]
//
// Writes OUTDIR/compressed.pack, OUTDIR/restored.pack and OUTDIR/listing.txt,
// then tries a missing input.  The library's messages go to its defaults (the
// debugger channel on Windows, standard error elsewhere); with --sink a sink
// takes them and writes each to standard output followed by a NUL byte.
// Exits 0 when every job ended as expected.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The members take the object first, as the platforms' C++ ABIs pass it.
struct Pakmora;
using Construct = void (*)(Pakmora *);
using Compress = void (*)(Pakmora *, char *, char *, bool);
using TwoPaths = void (*)(Pakmora *, char *, char *);
using OneInt = int (*)(Pakmora *, int);
using SetSink = void (*)(void (*)(int, const char *, void *), void *);
using LastStatus = int (*)();

void *library;

void *find(const char *name) {
#ifdef _WIN32
  void *p = reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  void *p = dlsym(library, name);
#endif
  if (!p) std::fprintf(stderr, "load-host: %s not exported\n", name);
  return p;
}

template <typename F>
F function(const char *name) {
  return reinterpret_cast<F>(find(name));
}

extern "C" void to_stdout(int, const char *text, void *) {
  std::fwrite(text, 1, std::strlen(text) + 1, stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--sink") != 0)) {
    std::fprintf(stderr, "usage: %s LIBRARY IN.pack OUTDIR [--sink]\n", argv[0]);
    return 2;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  wchar_t wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, wide, MAX_PATH)) return 2;
  library = LoadLibraryW(wide);
#else
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
  if (!library) {
    std::fprintf(stderr, "load-host: cannot load %s\n", argv[1]);
    return 1;
  }
  auto construct = function<Construct>("_ZN7PakmoraC1Ev");
  auto destroy = function<Construct>("_ZN7PakmoraD1Ev");
  auto compress = function<Compress>("_ZN7Pakmora16res_pic_compressEPcS0_b");
  auto decompress = function<TwoPaths>("_ZN7Pakmora18res_pic_decompressEPcS0_");
  auto dump = function<TwoPaths>("_ZN7Pakmora12res_pic_dumpEPcS0_");
  auto compress_type = function<OneInt>("_ZN7Pakmora21res_pic_compress_typeEi");
  auto set_sink = function<SetSink>("pakmora_set_log_sink");
  auto last_status = function<LastStatus>("pakmora_last_status");
  if (!construct || !destroy || !compress || !decompress || !dump || !compress_type || !set_sink ||
      !last_status)
    return 1;

  alignas(8) unsigned char storage[8];  // the class holds no data
  Pakmora *lib = reinterpret_cast<Pakmora *>(storage);
  construct(lib);
  if (argc == 5) set_sink(to_stdout, nullptr);

  std::string in = argv[2], dir = argv[3];
  std::string packed = dir + "/compressed.pack", restored = dir + "/restored.pack",
              listing = dir + "/listing.txt", missing = dir + "/missing.pack",
              unused = dir + "/unused.pack";
  int failures = 0;
  compress(lib, &in[0], &packed[0], true);
  failures += last_status() != 0;
  decompress(lib, &packed[0], &restored[0]);
  failures += last_status() != 0;
  dump(lib, &in[0], &listing[0]);
  failures += last_status() != 0;
  dump(lib, &missing[0], &unused[0]);
  failures += last_status() != -1;
  failures += compress_type(lib, 1) != 14;
  destroy(lib);
  std::fflush(stdout);
  return failures ? 1 : 0;
}
