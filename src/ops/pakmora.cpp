// The exported class: an empty handle whose members forward to the
// module-wide operations.
#include "pakmora.h"

#include "ops/operations.h"
#include "pack/context.h"
#include "pack/format.h"

Pakmora::Pakmora() {}
Pakmora::~Pakmora() {}
Pakmora &Pakmora::operator=(const Pakmora &) { return *this; }

int Pakmora::res_pic_open(char *in_path, char *out_path, bool recompute) {
  return pakmora::res_pic_open(in_path, out_path, recompute);
}
int Pakmora::res_pic_close() { return pakmora::res_pic_close(); }
void Pakmora::res_pic_compress(char *in_path, char *out_path, bool write_pack) {
  pakmora::res_pic_compress(in_path, out_path, write_pack);
}
void Pakmora::res_pic_decompress(char *in_path, char *out_path) {
  pakmora::res_pic_decompress(in_path, out_path);
}
void Pakmora::res_pic_dump(char *in_path, char *out_path) {
  pakmora::res_pic_dump(in_path, out_path);
}
int Pakmora::res_pic_compress_type(int type) { return pakmora::compress_type(type); }
int Pakmora::res_pic_decompress_type(int type) { return pakmora::decompress_type(type); }
