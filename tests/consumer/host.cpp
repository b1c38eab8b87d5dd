// SPDX-License-Identifier: MIT
// The README's host example: compresses a raw pack with the installed library.
#include <pakmora.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: host IN.pack OUT.pack\n"), 2;
  Pakmora pak;
  pak.res_pic_compress(argv[1], argv[2], true);
  if (pakmora_last_status() != PAKMORA_OK)
    return std::fprintf(stderr, "%s\n", pakmora_last_error()), 1;
  return 0;
}
