/*
 * pakmora.h -- convert picture resource packs.
 *
 * A pack is one file of named pictures: a 16-byte header ("RES" 0x19), a
 * table of 16-byte entries and one data block per entry.  The library
 * compresses raw packs (whole-picture LZ4-HC blocks, or tiles when the pack's
 * header asks for them), decompresses them back, and writes text listings.
 *
 * All state is module-wide: every Pakmora object works on the same one open
 * pack, so only one job may run at a time in the whole process.  The host
 * serialises its calls.  res_pic_compress_type and res_pic_decompress_type
 * touch no state and may be called at any time.
 *
 * Progress and errors are text messages (see pakmora_set_log_sink).  The
 * three whole-pack operations return nothing; their outcome can be read
 * afterwards with pakmora_last_status and pakmora_last_error.
 */
#ifndef PAKMORA_H
#define PAKMORA_H

#if defined(_WIN32)
#if defined(PAKMORA_BUILD)
#define PAKMORA_API __declspec(dllexport)
#elif defined(PAKMORA_STATIC)
#define PAKMORA_API
#else
#define PAKMORA_API __declspec(dllimport)
#endif
#else
#define PAKMORA_API __attribute__((visibility("default")))
#endif

#define PAKMORA_VERSION "1.0.0"

/* The entry point.  It holds nothing: construction, destruction and copy
 * assignment do nothing, and every instance reaches the same state. */
class PAKMORA_API Pakmora {
 public:
  Pakmora();
  ~Pakmora();
  Pakmora &operator=(const Pakmora &other);

  /* Opens in_path (when not null), checks its magic, loads its header, entry
   * table and every entry's size record, then opens out_path (when not null)
   * for writing, creating or emptying it.  recompute replaces each non-JPEG
   * entry length by width * height * bytes per pixel + 4.
   * Returns 0 on success, -1 when a file cannot be opened, -2 when the input
   * is not a pack (wrong magic, cut short, an entry beyond the end of the
   * file, or a recomputed length above 24 bits).  Whatever it returns, call
   * res_pic_close afterwards; it opens the output only once the input is
   * fully loaded. */
  int res_pic_open(char *in_path, char *out_path, bool recompute);

  /* Reports the sizes of the job, releases everything res_pic_open took and
   * closes both files.  Safe in any state.  Always returns 0. */
  int res_pic_close();

  /* Compresses the raw pack in_path into out_path.  write_pack true writes a
   * pack; false writes the padded payloads alone. */
  void res_pic_compress(char *in_path, char *out_path, bool write_pack);

  /* Decompresses the compressed pack in_path into the raw pack out_path. */
  void res_pic_decompress(char *in_path, char *out_path);

  /* Writes a text listing of the pack in_path to out_path, one CR LF line per
   * entry.  Reads no payload. */
  void res_pic_dump(char *in_path, char *out_path);

  /* Type code of the compressed form of `type` (1->14, 11->15, 30->31,
   * 32->33, 34->35, 36->37); every other value is returned unchanged. */
  int res_pic_compress_type(int type);

  /* Type code back from a compressed form (14->1, 15->11, 31->30, 33->32);
   * every other value is returned unchanged. */
  int res_pic_decompress_type(int type);
};

extern "C" {

/* Outcome codes of a whole-pack operation.  The values are pinned: hosts
 * store and compare them. */
enum pakmora_status {
  PAKMORA_OK = 0,
  PAKMORA_ERR_OPEN = -1,      /* a file cannot be opened */
  PAKMORA_ERR_NOT_PACK = -2,  /* not a pack, or a pack cut short */
  PAKMORA_ERR_ARGUMENT = -3,  /* a path was not given */
  PAKMORA_ERR_MEMORY = -4,    /* memory could not be had */
  PAKMORA_ERR_READ = -5,      /* a read or seek failed or came short */
  PAKMORA_ERR_WRITE = -6,     /* a write, seek or close of the output failed */
  PAKMORA_ERR_TOO_LONG = -7,  /* an entry length needs more than 24 bits */
  PAKMORA_ERR_MAGIC = -8,     /* a tiled picture's magic is unknown */
  PAKMORA_ERR_MALFORMED = -9, /* a stored picture breaks the format */
  PAKMORA_ERR_COMPRESS = -10, /* the compressor failed */
  PAKMORA_ERR_RUNNING = -11   /* no job has finished yet */
};

/* Short name of a status ("ok", "open", ...); "unknown" for other values.
 * Never null. */
PAKMORA_API const char *pakmora_status_name(int status);

/* Status of the last whole-pack operation (res_pic_compress,
 * res_pic_decompress, res_pic_dump): PAKMORA_OK or a negative code; the first
 * failure of a job is the one kept.  PAKMORA_ERR_RUNNING before any job. */
PAKMORA_API int pakmora_last_status(void);

/* Text naming what failed in the last job ("" on success).  Valid until the
 * next job starts.  Never null. */
PAKMORA_API const char *pakmora_last_error(void);

/* Message channels: log_debug's progress and error lines, and the tile
 * encoder's one console line. */
enum pakmora_channel { PAKMORA_CHANNEL_DEBUG = 0, PAKMORA_CHANNEL_CONSOLE = 1 };

/* A message sink gets each whole message, NUL-terminated, with its channel.
 * Debug messages arrive with the appended "\n". */
typedef void (*pakmora_log_sink)(int channel, const char *text, void *user);

/* Routes every message to sink, with user passed through.  A null sink
 * restores the defaults: debug messages to the debugger channel (standard
 * error outside Windows), console messages to standard output. */
PAKMORA_API void pakmora_set_log_sink(pakmora_log_sink sink, void *user);

/* Worker threads of res_pic_compress and res_pic_decompress.  With n > 1
 * several entries, and the tiles of one large picture, are converted at
 * once; the output file and every message, in their order, are byte for byte
 * those of one worker.  n = 1 (the default) converts on the calling thread
 * alone; n = 0 means one worker per core.  Values above 256 are taken as
 * 256, negative values as 1.  Set it between jobs, not during one. */
PAKMORA_API void pakmora_set_workers(int n);

/* The worker count the next job will use (0 already resolved to the number
 * of cores), 1 or more. */
PAKMORA_API int pakmora_workers(void);

} /* extern "C" */

#endif /* PAKMORA_H */
