// The whole-pack operations behind the exported class.  Each runs one job:
// res_pic_open, the entries in table order, res_pic_close, and records its
// outcome (pack/outcome.h).  Paths may be null: the job then reports it and
// does nothing but close.
#ifndef PAKMORA_OPS_OPERATIONS_H
#define PAKMORA_OPS_OPERATIONS_H

namespace pakmora {

void res_pic_compress(const char *in_path, const char *out_path, bool write_pack);
void res_pic_decompress(const char *in_path, const char *out_path);
void res_pic_dump(const char *in_path, const char *out_path);

}  // namespace pakmora

#endif
