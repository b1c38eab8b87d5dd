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
 *
 * Paths: the class's members hand their char* paths to the C runtime's
 * fopen as they are (on Windows, text in the ANSI code page).  The C
 * functions take UTF-8 paths, opened on Windows through the wide-character
 * calls, so that any name works there.
 */
#ifndef PAKMORA_H
#define PAKMORA_H

#include <stddef.h>

#include "pakmora_reader.h"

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

/* The status list (enum pakmora_status) is in pakmora_reader.h. */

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

/* Bytes per pixel of a raw picture of type code `type`: 1 for 30 and 31;
 * 3 for 5, 8, 10, 12, 32 and 33; 4 for 11, 13 and 15; 2 for every other
 * code (JPEG blocks, type 38, have no pixels; 2 is returned all the same). */
PAKMORA_API int pakmora_type_bytes_per_pixel(int type);

/* Reading one picture, or any rectangle of it, straight from a pack file,
 * raw or compressed.  These run no job: they open the file themselves and
 * touch neither the open pack of the class members, nor the outcome that
 * pakmora_last_status reports, nor the module-wide tile cache, and they send
 * no message, so they may be called at any time, from any thread.
 *
 * An entry is chosen by name when name is not null (the first entry whose
 * stored name, up to its first NUL or all 8 bytes, equals name), otherwise
 * by its index in the entry table. */

/* How an entry's picture is stored: enum pakmora_layout in pakmora_reader.h,
 * whose rules these calls follow.  They report raw pixels behind the two
 * tile-size fields as PAKMORA_LAYOUT_RAW. */

/* One entry, as found by pakmora_find_entry. */
typedef struct pakmora_entry {
  int count;           /* entries in the pack */
  int index;           /* this entry's place in the table, from 0 */
  char name[9];        /* its stored name, NUL-terminated */
  int type;            /* its type code as stored */
  int width, height;   /* pixels, from its size record */
  int bytes_per_pixel; /* 1..4: of the pixels pakmora_read_region gives
                          (a tiled picture's own; for a JPEG block, 2) */
  int layout;          /* enum pakmora_layout */
  unsigned offset;     /* file offset of its data block */
  unsigned stored;     /* payload bytes as stored: entry length - 4 */
} pakmora_entry;

/* Finds an entry of the pack at path and fills *entry.  Returns 0, or
 * PAKMORA_ERR_ARGUMENT (path or entry null), PAKMORA_ERR_OPEN,
 * PAKMORA_ERR_NOT_PACK (no pack, or cut short in its table or the entry's
 * size record), PAKMORA_ERR_OPEN also for a folder, PAKMORA_ERR_READ, PAKMORA_ERR_NO_ENTRY, or
 * PAKMORA_ERR_MALFORMED (a stored length below 4, a payload beyond the end of
 * the file, or one that fits none of the layouts above). */
PAKMORA_API int pakmora_find_entry(const char *path, const char *name, int index,
                                   pakmora_entry *entry);

/* Writes the width x height pixels whose top-left pixel is (x, y) of an
 * entry's picture to buffer, rows back to back, width * bytes_per_pixel bytes
 * each.  A tiled picture decodes only the tiles that the rectangle touches;
 * raw pixels and LZ4 blocks are read whole and cut.  Nothing beyond capacity
 * bytes of buffer is written; after a failure the buffer holds nothing
 * meaningful (a corrupt tile can leave part of the rectangle).  Returns the bytes written, width *
 * height * bytes_per_pixel (0 for an empty rectangle), or a negative pakmora_status: those of
 * pakmora_find_entry; PAKMORA_ERR_JPEG for a JPEG block;
 * PAKMORA_ERR_REGION when x, y, width or height is negative, x + width
 * exceeds the picture's width or y + height its height, or the rectangle
 * needs more than capacity bytes (or 2 GiB or more); PAKMORA_ERR_MEMORY;
 * PAKMORA_ERR_MAGIC or PAKMORA_ERR_MALFORMED when the stored picture does not
 * decode. */
PAKMORA_API int pakmora_read_region(const char *path, const char *name, int index, int x, int y,
                                    int width, int height, void *buffer, size_t capacity);

/* A pack opened once for many reads: mapped into memory where the system
 * allows, else read through a file stream.  A handle is used by one thread
 * at a time; handles are independent of one another and of jobs. */
typedef struct pakmora_pack pakmora_pack;

/* Opens the pack file at path with a tile cache of cache_bytes (0: none;
 * an untiled LZ4 picture is kept whole when the cache holds it).  Returns
 * the handle, or NULL with *status (when status is not null) set to
 * PAKMORA_ERR_ARGUMENT, PAKMORA_ERR_OPEN (also a folder), PAKMORA_ERR_READ,
 * PAKMORA_ERR_NOT_PACK or PAKMORA_ERR_MEMORY; *status is 0 on success. */
PAKMORA_API pakmora_pack *pakmora_pack_open(const char *path, size_t cache_bytes, int *status);

/* The handle's reader, for the pakmora_reader_* calls that take a const
 * reader (count, entry, find, tile, payload, scratch_size).  Valid until
 * pakmora_pack_close; NULL for a null pack. */
PAKMORA_API const pakmora_reader *pakmora_pack_reader(const pakmora_pack *pack);

/* Says which form the pack has (enum pakmora_form) and empties the cache.
 * Returns 0, PAKMORA_ERR_ARGUMENT. */
PAKMORA_API int pakmora_pack_set_form(pakmora_pack *pack, int form);

/* pakmora_reader_read with the handle's own scratch (grown as entries need
 * it) and cache.  Returns what it returns, or PAKMORA_ERR_MEMORY. */
PAKMORA_API int pakmora_pack_read(pakmora_pack *pack, int index, int x, int y, int width,
                                  int height, void *dst, size_t dst_stride);

/* Closes the file and releases everything; a null pack is ignored. */
PAKMORA_API void pakmora_pack_close(pakmora_pack *pack);

/* The pixel-format code compression stores in a tiled picture made from a
 * raw picture of type code `type` (1 -> 1, 10 -> 7, 11 -> 4, 30 -> 5,
 * 32 -> 3, 6 and 36 -> 6; any other code by its bytes per pixel: 1 -> 5,
 * 2 -> 1, 3 -> 2, 4 -> 4).  Lets a host tell which raw types a tiled
 * picture may come from. */
PAKMORA_API int pakmora_type_pixel_format(int type);

} /* extern "C" */

#endif /* PAKMORA_H */
