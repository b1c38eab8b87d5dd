// SPDX-License-Identifier: MIT
/*
 * pakmora_jpeg.h -- the facts of a JPEG block, read from its bytes.
 *
 * A pack's type-38 entries hold JPEG blocks: the 4 bytes "JPEG", a
 * little-endian u16 width and u16 height (the block header), then, as packs
 * are made, a JPEG stream.  The library's operations copy such blocks
 * unchanged and never look inside; this call does, for the tools that show
 * and check them: it walks the stream marker by marker, from SOI through the
 * frame and table segments, the scans' entropy-coded data (stuffed bytes and
 * restart markers) to EOI, and tells whether a device's baseline decoder can
 * take it (one interleaved baseline Huffman scan of 8-bit samples, 1 or 3
 * components, the usual sampling factors) and, when not, why.
 *
 * Plain C99, usable from C and C++.  It allocates nothing, keeps no state and
 * reads only the size bytes it is given: any bytes are safe input.
 */
#ifndef PAKMORA_JPEG_H
#define PAKMORA_JPEG_H

#include <stddef.h>
#include <stdint.h>

#include "pakmora_reader.h" /* enum pakmora_status, PAKMORA_API */

#ifdef __cplusplus
extern "C" {
#endif

/* The block header: "JPEG", then u16 width, u16 height (little-endian). */
#define PAKMORA_JPEG_BLOCK_HEADER 8

/* Room in pakmora_jpeg_info.  More components, tables or scan components
 * than this are counted but not kept. */
#define PAKMORA_JPEG_MAX_COMPONENTS 4
#define PAKMORA_JPEG_MAX_HUFFMAN 16
#define PAKMORA_JPEG_MAX_QUANT 8

/* The coding process a frame header names. */
enum pakmora_jpeg_sof_kind {
  PAKMORA_JPEG_SOF_NONE = 0,        /* no frame header read */
  PAKMORA_JPEG_SOF_BASELINE = 1,    /* SOF0 */
  PAKMORA_JPEG_SOF_EXTENDED = 2,    /* SOF1, SOF5, SOF9, SOF13: extended sequential */
  PAKMORA_JPEG_SOF_PROGRESSIVE = 3, /* SOF2, SOF6, SOF10, SOF14 */
  PAKMORA_JPEG_SOF_LOSSLESS = 4     /* SOF3, SOF7, SOF11, SOF15 */
};

/* What the Exif segment gave. */
enum pakmora_jpeg_exif {
  PAKMORA_JPEG_EXIF_NONE = 0,   /* no APP1 segment starting "Exif\0\0" */
  PAKMORA_JPEG_EXIF_READ = 1,   /* its TIFF header and IFD0 were read */
  PAKMORA_JPEG_EXIF_DAMAGED = 2 /* its TIFF header or an IFD lies outside it; the
                                   picture itself is not affected */
};

/* Why a stream is not one a device's baseline decoder takes
 * (pakmora_jpeg_reason_text gives each as a sentence).  Up to
 * PAKMORA_JPEG_REASON_DC_SYMBOL the stream is sound, only not baseline;
 * from PAKMORA_JPEG_REASON_NO_STREAM on it is cut or malformed and
 * pakmora_jpeg_inspect returns PAKMORA_ERR_MALFORMED. */
enum pakmora_jpeg_reason {
  PAKMORA_JPEG_REASON_NONE = 0, /* a device baseline stream */
  PAKMORA_JPEG_REASON_PROGRESSIVE = 1,
  PAKMORA_JPEG_REASON_EXTENDED = 2,
  PAKMORA_JPEG_REASON_LOSSLESS = 3,
  PAKMORA_JPEG_REASON_HIERARCHICAL = 4,
  PAKMORA_JPEG_REASON_ARITHMETIC = 5,
  PAKMORA_JPEG_REASON_PRECISION = 6,
  PAKMORA_JPEG_REASON_COMPONENTS = 7,
  PAKMORA_JPEG_REASON_SAMPLING = 8,
  PAKMORA_JPEG_REASON_SCANS = 9,
  PAKMORA_JPEG_REASON_HUFFMAN_ID = 10,
  PAKMORA_JPEG_REASON_QUANT_16BIT = 11,
  PAKMORA_JPEG_REASON_DNL_HEIGHT = 12,
  PAKMORA_JPEG_REASON_DC_SYMBOL = 13, /* a DC table symbol above 11 (8-bit samples) */

  PAKMORA_JPEG_REASON_NO_STREAM = 20,
  PAKMORA_JPEG_REASON_BLOCK_CUT = 21,
  PAKMORA_JPEG_REASON_CUT_SEGMENT = 22,
  PAKMORA_JPEG_REASON_CUT_SCAN = 23,
  PAKMORA_JPEG_REASON_NO_EOI = 24,
  PAKMORA_JPEG_REASON_NO_SCAN = 25,
  PAKMORA_JPEG_REASON_NOT_MARKER = 26,
  PAKMORA_JPEG_REASON_BAD_MARKER = 27,
  PAKMORA_JPEG_REASON_BAD_LENGTH = 28,
  PAKMORA_JPEG_REASON_BAD_FRAME = 29,
  PAKMORA_JPEG_REASON_SECOND_FRAME = 30,
  PAKMORA_JPEG_REASON_NO_FRAME = 31,
  PAKMORA_JPEG_REASON_BAD_HUFFMAN = 32,
  PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS = 33,
  PAKMORA_JPEG_REASON_BAD_QUANT = 34,
  PAKMORA_JPEG_REASON_BAD_SCAN = 35,
  PAKMORA_JPEG_REASON_UNDEFINED_TABLE = 36,
  PAKMORA_JPEG_REASON_BAD_RESTART = 37,
  PAKMORA_JPEG_REASON_BAD_DNL = 38
};

typedef struct pakmora_jpeg_component {
  uint8_t id;      /* component identifier */
  uint8_t h, v;    /* horizontal and vertical sampling factors, 1..4 */
  uint8_t quant;   /* quantisation table id, 0..3 */
  uint8_t dc, ac;  /* Huffman table ids of the first scan that codes it */
  uint8_t in_scan; /* 1 when some scan codes it */
  uint8_t reserved;
} pakmora_jpeg_component;

typedef struct pakmora_jpeg_huffman {
  uint8_t table_class; /* 0 DC, 1 AC */
  uint8_t id;          /* 0..3 */
  uint8_t counts[16];  /* codes of 1 to 16 bits */
  uint16_t total;      /* their sum, at most 256 */
} pakmora_jpeg_huffman;

typedef struct pakmora_jpeg_quant {
  uint8_t precision; /* 8 or 16 (bits of each value) */
  uint8_t id;        /* 0..3 */
} pakmora_jpeg_quant;

/* What pakmora_jpeg_inspect found.  Offsets count from the start of the bytes
 * given.  Fields past where reading stopped keep what was read up to there. */
typedef struct pakmora_jpeg_info {
  /* The block header. */
  int block;            /* 1: the bytes start with "JPEG" */
  unsigned block_width; /* its u16 width and height */
  unsigned block_height;

  /* The stream. */
  int stream;           /* 1: an SOI stands at stream_offset */
  size_t stream_offset; /* 8 in a block, 0 for a bare stream */
  size_t stream_end;    /* just past EOI; where reading stopped when there is none */
  size_t trailing;      /* bytes after EOI */
  size_t error_offset;  /* where a cut or malformed stream was found */

  /* The frame header. */
  int sof;                /* its marker number n of SOFn (0..15), -1 when none */
  int sof_kind;           /* enum pakmora_jpeg_sof_kind */
  int arithmetic;         /* 1: arithmetic coding (SOF9..SOF15) */
  int differential;       /* 1: a hierarchical frame (SOF5..7, SOF13..15) */
  int precision;          /* bits per sample */
  unsigned width, height; /* height 0 until a DNL segment gives it */
  int component_count;    /* as the frame header states, 1..255 */
  pakmora_jpeg_component components[PAKMORA_JPEG_MAX_COMPONENTS];
  char sampling[16]; /* "4:4:4", "4:2:2", "4:4:0", "4:2:0", "4:1:1", "4:1:0"
                        (luma 1x1, 2x1, 1x2, 2x2, 4x1, 4x2 over chroma 1x1),
                        "4:0:0" (one component), "4:4:4:4" (four 1x1); other
                        factors as they are, "2x2,1x2,1x2"; "" without a frame */

  /* Exif (the first APP1 segment starting "Exif\0\0"). */
  int exif;            /* enum pakmora_jpeg_exif */
  int exif_big_endian; /* 1: "MM" byte order */
  int orientation;     /* 1..8 from IFD0, 0 when not given */
  int thumbnail;       /* 1: IFD1 holds a JPEG thumbnail within the segment */

  /* Tables, in stream order. */
  int huffman_count; /* Huffman tables defined */
  pakmora_jpeg_huffman huffman[PAKMORA_JPEG_MAX_HUFFMAN];
  int quant_count; /* quantisation tables defined */
  pakmora_jpeg_quant quant[PAKMORA_JPEG_MAX_QUANT];
  unsigned restart_interval; /* MCUs between restart markers at the first scan, 0: none */

  /* Scans. */
  int scan_count;
  int scan_components;              /* components of the first scan */
  int spectral_start, spectral_end; /* the first scan's Ss and Se */
  int approx_high, approx_low;      /* its Ah and Al */
  size_t scan_bytes;                /* entropy-coded bytes of the first scan */
  size_t scan_bytes_total;          /* of all scans */
  unsigned restart_markers;         /* RSTn markers in all scans */

  /* The verdict. */
  int device_baseline;     /* 1: a device's baseline decoder takes it */
  int reason;              /* enum pakmora_jpeg_reason */
  const char *reason_text; /* pakmora_jpeg_reason_text(reason) */
} pakmora_jpeg_info;

/* Inspects data[0..size): a JPEG block (starting "JPEG") or a bare JPEG
 * stream (starting with SOI), and fills *info.  Reads no byte outside
 * data[0..size), writes only *info.
 *
 * Returns PAKMORA_OK when the stream is whole and well formed, baseline or
 * not (device_baseline and reason tell); PAKMORA_ERR_MALFORMED when there is
 * no stream, or it is cut or breaks the format (reason and error_offset tell
 * what and where; the facts read before stay in *info);
 * PAKMORA_ERR_ARGUMENT when info is null, or data is null with size above
 * 0. */
PAKMORA_API int pakmora_jpeg_inspect(const void *data, size_t size, pakmora_jpeg_info *info);

/* The sentence for a reason code ("progressive (SOF2) stream", ...); "" for
 * PAKMORA_JPEG_REASON_NONE, "unknown reason" for other values.  Never null. */
PAKMORA_API const char *pakmora_jpeg_reason_text(int reason);

/* Short name of a frame kind: "baseline", "extended", "progressive",
 * "lossless", or "" for PAKMORA_JPEG_SOF_NONE and other values. */
PAKMORA_API const char *pakmora_jpeg_sof_kind_name(int kind);

#ifdef __cplusplus
}
#endif

#endif /* PAKMORA_JPEG_H */
