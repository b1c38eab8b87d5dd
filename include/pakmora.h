// SPDX-License-Identifier: MIT
/*
 * pakmora.h -- convert picture resource packs.
 *
 * A pack is one file of named pictures: a 16-byte header ("RES" 0x19), a
 * table of 16-byte entries and one data block per entry.  The library
 * compresses raw packs (whole-picture LZ4-HC blocks, or tiles when the pack's
 * header asks for them), decompresses them back, and writes text listings.
 *
 * The class Pakmora works on one default module-wide job: every Pakmora
 * object shares the same one open pack, so only one of its jobs may run at a
 * time in the whole process, and the host serialises those calls.
 * res_pic_compress_type and res_pic_decompress_type touch no state and may be
 * called at any time.  Progress and errors are text messages (see
 * pakmora_set_log_sink); the three whole-pack members return nothing, and
 * their outcome can be read afterwards with pakmora_last_status and
 * pakmora_last_error.
 *
 * The C job API (pakmora_compress_file, pakmora_decompress_file,
 * pakmora_list_file) runs each call as a job of its own, with per-call
 * options, and returns its status: it touches no module-wide state, so jobs
 * may run on several threads at once.
 *
 * Paths: the class's members hand their char* paths to the C runtime's
 * fopen as they are (on Windows, text in the ANSI code page).  The C
 * functions take UTF-8 paths, opened on Windows through the wide-character
 * calls, so that any name works there.
 *
 * This header compiles as C (C99) and as C++; the class is C++ only.  The
 * stored formats are described in docs/format.md.
 */
#ifndef PAKMORA_H
#define PAKMORA_H

#include <stddef.h>
#include <stdint.h>

#include "pakmora_reader.h" /* the status and layout lists, PAKMORA_API */

/* The library's version, the one place it is set (the build takes it from
 * here).  pakmora_version() gives the version of the library loaded. */
#define PAKMORA_VERSION_MAJOR 2
#define PAKMORA_VERSION_MINOR 0
#define PAKMORA_VERSION_PATCH 0
#define PAKMORA_VERSION_TEXT_(a, b, c) #a "." #b "." #c
#define PAKMORA_VERSION_TEXT(a, b, c) PAKMORA_VERSION_TEXT_(a, b, c)
#define PAKMORA_VERSION \
  PAKMORA_VERSION_TEXT(PAKMORA_VERSION_MAJOR, PAKMORA_VERSION_MINOR, PAKMORA_VERSION_PATCH)

#ifdef __cplusplus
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
   * fully loaded.  The pack stays open, and every other member that would
   * start a job is refused, until that res_pic_close.
   * A member called while another runs (on another thread, or from a
   * message sink) is refused: it sends "OPERATION: another job is running;
   * this one is refused" and touches nothing of the running job;
   * res_pic_open and res_pic_close then return PAKMORA_ERR_RUNNING. */
  int res_pic_open(char *in_path, char *out_path, bool recompute);

  /* Reports the sizes of the job, releases everything res_pic_open took and
   * closes both files.  Safe in any state.  Returns 0 (PAKMORA_ERR_RUNNING,
   * closing nothing, while a whole-pack member runs). */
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
#endif

/* The status list (enum pakmora_status) is in pakmora_reader.h. */

/* Short name of a status ("ok", "open", ...); "unknown" for other values.
 * Never null. */
PAKMORA_API const char *pakmora_status_name(int status);

/* A sentence saying what a status means ("A file cannot be opened."); a
 * generic sentence for values this library does not return.  Never null. */
PAKMORA_API const char *pakmora_strerror(int status);

/* The version of the library loaded, "MAJOR.MINOR.PATCH".  Never null. */
PAKMORA_API const char *pakmora_version(void);

/* Status of the last whole-pack operation (res_pic_compress,
 * res_pic_decompress, res_pic_dump): PAKMORA_OK or a negative code; the first
 * failure of a job is the one kept.  PAKMORA_ERR_RUNNING before any job. */
PAKMORA_API int pakmora_last_status(void);

/* Text naming what failed in the last job ("" on success).  Valid until the
 * next job starts.  Never null. */
PAKMORA_API const char *pakmora_last_error(void);

/* Message channels: the debug channel's progress and error lines, and the tile
 * encoder's one console line. */
enum pakmora_channel { PAKMORA_CHANNEL_DEBUG = 0, PAKMORA_CHANNEL_CONSOLE = 1 };

/* A message sink gets each whole message, NUL-terminated, with its channel.
 * Debug messages arrive with the appended "\n". */
typedef void (*pakmora_log_sink)(int channel, const char *text, void *user);

/* Routes every message of the class members to sink, with user passed
 * through.  A null sink restores the defaults: debug messages to the
 * debugger channel (standard error outside Windows), console messages to
 * standard output.  May be called from any thread, also while a member's
 * job runs: each message goes whole to the sink in place when it is sent,
 * and once this call returns the old sink gets no further message (a
 * message being delivered holds the call until the sink returns; a sink may
 * itself call pakmora_set_log_sink).  C jobs use their options' sink. */
PAKMORA_API void pakmora_set_log_sink(pakmora_log_sink sink, void *user);

/* The job API.
 *
 * The progress callback is called on the thread that started the job, once
 * for each entry, in table order, after the entry is written: entry is its
 * index (from 0), count the pack's entries, bytes_in the stored bytes read so
 * far (payloads; for a listing, the table and size records), bytes_out the
 * bytes written so far.  It returns nonzero to go on, 0 to stop the job: the
 * job then writes nothing more, closes its files and ends with
 * PAKMORA_ERR_STOPPED; the output holds what was written so far (a host
 * removes it, as after any failure). */
typedef int (*pakmora_progress_fn)(void *user, int entry, int count, uint64_t bytes_in,
                                   uint64_t bytes_out);

/* How compression stores the pictures of a tiled pack (pakmora_options). */
enum pakmora_tiles {
  PAKMORA_TILES_HEADER = 0, /* every picture by the header's tile method */
  PAKMORA_TILES_AUTO = 1    /* each picture by the method that stores it smallest: raw
                               rows, run-length or LZ4 tiles, on a tie the one that
                               decodes fastest, in that order; the output header's
                               tile method becomes the one most pictures took */
};

/* The worker rule of every call that takes a worker count (pakmora_options,
 * pakmora_set_workers; the tool's -j and the Python module's workers follow
 * it): n >= 1 means n threads, 1 the calling thread alone; values above 256
 * are taken as 256; PAKMORA_WORKERS_PER_CORE (0) means one per core;
 * negative values are taken as 1. */
#define PAKMORA_WORKERS_PER_CORE 0

/* Options of one job.  Zero-filled (or a null pointer) means one worker per
 * core, the default message channels (not the sink set by
 * pakmora_set_log_sink), no progress callback, a pack written by
 * compression, tiles by the header's method, and no error buffer.  Fields are only ever added at the end;
 * zero-fill the whole struct (`pakmora_options o = {0};`) so that a field
 * this program does not know stays at its default. */
typedef struct pakmora_options {
  int workers;                  /* the worker rule above; 0: one per core */
  pakmora_log_sink sink;        /* null: the default channels */
  void *sink_user;              /* passed to sink */
  pakmora_progress_fn progress; /* null: none */
  void *progress_user;          /* passed to progress */
  int payloads_only;            /* compression: nonzero writes the padded payloads
                                   alone instead of a pack */
  char *error;                  /* null, or a buffer of error_size bytes that gets
                                   the text naming the job's failure ("" on
                                   success), cut to fit and NUL-terminated */
  size_t error_size;
  int tiles;                    /* compression of a tiled pack: enum pakmora_tiles
                                   (no effect on an untiled pack) */
} pakmora_options;

/* Compress the raw pack in into out (as res_pic_compress), decompress the
 * compressed pack in into the raw pack out (as res_pic_decompress), or write
 * the CR LF text listing of the pack in to out (as res_pic_dump).  The
 * output and every message are byte for byte those of the member, with any
 * worker count (with tiles PAKMORA_TILES_AUTO, the pictures and header byte
 * 14 are as that option says).  options may be null (all defaults).  Each returns the job's
 * status: PAKMORA_OK or a negative pakmora_status (PAKMORA_ERR_ARGUMENT for a
 * null path, PAKMORA_ERR_MEMORY when the job itself cannot be had,
 * PAKMORA_ERR_RUNNING when out is the input or output of a C job running in
 * the process, e.g. one whose progress callback started this one: such a
 * job is refused before it opens a file).  The text naming the failure goes
 * to options->error when given; pakmora_job_error() gives it too, on the
 * same thread, as a convenience. */
PAKMORA_API int pakmora_compress_file(const char *in, const char *out,
                                      const pakmora_options *options);
PAKMORA_API int pakmora_decompress_file(const char *in, const char *out,
                                        const pakmora_options *options);
PAKMORA_API int pakmora_list_file(const char *in, const char *out, const pakmora_options *options);

/* Receives bytes a job gives out (pakmora_list_to): length bytes at bytes,
 * valid during the call.  Returns 0 to go on; anything else fails the job
 * with PAKMORA_ERR_WRITE, and nothing more is given. */
typedef int (*pakmora_write_fn)(void *user, const void *bytes, size_t length);

/* As pakmora_list_file, with each CR LF line of the listing handed to
 * write(user, ...) in table order instead of written to a file: no output
 * file is opened (a host's pipe, a socket, memory).  The messages are
 * pakmora_list_file's.  Returns the job's status (PAKMORA_ERR_ARGUMENT for a
 * null in or write). */
PAKMORA_API int pakmora_list_to(const char *in, pakmora_write_fn write, void *user,
                                const pakmora_options *options);

/* A convenience: the text naming what failed in the last job that the
 * calling thread ran with pakmora_compress_file, pakmora_decompress_file,
 * pakmora_list_file or pakmora_list_to ("" after a success or before any),
 * the same text as options->error.  Valid until that thread's next job.
 * Never null.  (pakmora_last_error is the class members' channel.) */
PAKMORA_API const char *pakmora_job_error(void);

/* Worker threads of res_pic_compress and res_pic_decompress, by the worker
 * rule above.  With n > 1 several entries, and the tiles of one large
 * picture, are converted at once; the output file and every message, in
 * their order, are byte for byte those of one worker.  The class's default
 * is 1 (the calling thread).  Set it between jobs, not during one. */
PAKMORA_API void pakmora_set_workers(int n);

/* The worker count the next job will use (0 already resolved to the number
 * of cores), 1 or more. */
PAKMORA_API int pakmora_workers(void);

/* pakmora_type_bytes_per_pixel, pakmora_type_pixel_format and the other
 * type-code facts: pakmora_format.h (included through pakmora_reader.h). */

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
 * whose rules these calls follow; an entry's layout is the one
 * pakmora_reader_entry gives for it (raw pixels behind the two tile-size
 * fields are PAKMORA_LAYOUT_RAW_TILE_SIZE). */

/* One entry, as found by pakmora_find_entry: the facts of the reader's
 * pakmora_entry_info for the same entry, with the pack's entry count. */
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
 * each.  A tiled picture decodes only the tiles that the rectangle touches,
 * raw pixels are read row by row, an LZ4 block is decoded whole and cut.  It
 * opens the file anew on each call: a host that reads many rectangles keeps
 * a pakmora_pack instead.  Nothing beyond capacity bytes of buffer is
 * written; after a failure the buffer holds nothing meaningful (a corrupt
 * tile can leave part of the rectangle).  Returns the bytes written, width *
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

/* The tile compression cuts a width x height picture of a tiled pack into,
 * from the tile size asked in its entry: the whole picture when it is no
 * larger than one tile; strips across the short side when that side fits
 * one tile's; else the tile as asked (the fitted tile never has a larger
 * area).  Lets a host tell which pictures will exceed the 1 MiB tile limit
 * before it compresses.  Returns 0 with *fitted_width and *fitted_height
 * set, or PAKMORA_ERR_ARGUMENT (a null pointer, a side outside 0..65535). */
PAKMORA_API int pakmora_fit_tile(int width, int height, int tile_width, int tile_height,
                                 int *fitted_width, int *fitted_height);

/* One entry compressed on its own, exactly as pakmora_compress_file stores
 * it, for a host that makes the raw entries itself and lays out the
 * compressed pack (header as the raw one, table records rewritten, then per
 * entry its 4-byte size record, the payload, zero bytes to a multiple of 4;
 * docs/format.md).  The coder holds the scratch of one thread: make one per
 * thread.  _new returns null when memory is short. */
typedef struct pakmora_entry_coder pakmora_entry_coder;
PAKMORA_API pakmora_entry_coder *pakmora_entry_coder_new(void);
PAKMORA_API void pakmora_entry_coder_free(pakmora_entry_coder *coder);

/* Compresses the raw entry at block (block_size bytes from the entry's
 * offset: size record, the tile size when tiled, payload) whose 16-byte
 * table record is record, in a pack whose header has tiled (byte 13) and
 * tile_method (byte 14).  Reads block_size bytes at most.  Returns
 * PAKMORA_OK with *payload (valid until the coder's next call; into block
 * for a JPEG block), *payload_size and *stored_type set (the new record:
 * length 4 + *payload_size, that type), or a negative status with its text
 * in pakmora_entry_coder_error (PAKMORA_ERR_TOO_LONG: the result does not fit
 * in an entry). */
PAKMORA_API int pakmora_compress_entry(pakmora_entry_coder *coder, int tiled, int tile_method,
                                       const uint8_t *record, const uint8_t *block,
                                       size_t block_size, const uint8_t **payload,
                                       uint32_t *payload_size, int *stored_type);

/* How the coder stores the pictures of a tiled pack from its next call on:
 * tiles is an enum pakmora_tiles (a new coder: PAKMORA_TILES_HEADER).  With
 * PAKMORA_TILES_AUTO each picture takes the method pakmora_compress_file
 * gives it with that option (its payload's tiled magic tells which); header
 * byte 14 is then the host's to set, to the method most pictures took (ties:
 * raw, run-length, LZ4; the raw pack's when none is tiled).  Returns
 * PAKMORA_OK, or PAKMORA_ERR_ARGUMENT for a null coder or another value. */
PAKMORA_API int pakmora_entry_coder_set_tiles(pakmora_entry_coder *coder, int tiles);

/* The text of the coder's last failure ("" after a success). */
PAKMORA_API const char *pakmora_entry_coder_error(const pakmora_entry_coder *coder);

/* Message `index` (from 0) of what the pack compressor says of the entry of
 * the coder's last successful call, in order and on the channels it uses
 * (its line "NAME READ -> STORED (RATIO%)" last): returns 1 with *channel
 * and *text set (valid until the coder's next call), 0 past the last. */
PAKMORA_API int pakmora_entry_coder_message(const pakmora_entry_coder *coder, int index,
                                            int *channel, const char **text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAKMORA_H */
