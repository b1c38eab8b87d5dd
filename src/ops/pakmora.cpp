// The exported class: an empty handle whose members run on the one default
// module-wide job.
#include "pakmora.h"

#include "format/pack_format.h"
#include "ops/operations.h"
#include "runtime/pack_open.h"

using pakmora::module_job;

Pakmora::Pakmora() {}
Pakmora::~Pakmora() {}
Pakmora &Pakmora::operator=(const Pakmora &) { return *this; }

int Pakmora::res_pic_open(char *in_path, char *out_path, bool recompute) {
  return pakmora::pack_open(module_job(), in_path, out_path, recompute);
}
int Pakmora::res_pic_close() { return pakmora::pack_close(module_job()); }
void Pakmora::res_pic_compress(char *in_path, char *out_path, bool write_pack) {
  pakmora::compress_pack(module_job(), in_path, out_path, write_pack);
}
void Pakmora::res_pic_decompress(char *in_path, char *out_path) {
  pakmora::decompress_pack(module_job(), in_path, out_path);
}
void Pakmora::res_pic_dump(char *in_path, char *out_path) {
  pakmora::list_pack(module_job(), in_path, out_path);
}
int Pakmora::res_pic_compress_type(int type) { return pakmora::compress_type(type); }
int Pakmora::res_pic_decompress_type(int type) { return pakmora::decompress_type(type); }
