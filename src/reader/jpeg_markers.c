// SPDX-License-Identifier: MIT
/* The JPEG marker reader: the facts of a JPEG block, for pakmora_jpeg.h.
 *
 * Freestanding C99: no allocation, no library calls, no mutable static
 * state.  Every length and offset taken from the input is compared with what
 * is left before any byte it covers is read, as a difference from the end,
 * never added to a position first, so no sum can wrap.
 *
 * A stream, as walked here:
 *
 *   FF D8                       SOI
 *   { FF.. m [len:u16be] ... }  segments, each marker after any FF fill bytes;
 *                               len counts itself and the segment's bytes
 *   FF DA len ...               SOS, then entropy-coded data in which FF 00 is
 *                               a data byte FF and FF D0..D7 are restart
 *                               markers; any other marker ends the scan
 *   { segments, scans }         further tables and scans (progressive)
 *   FF D9                       EOI
 *
 * Segment layouts (after the length):
 *
 *   SOFn  P:u8 Y:u16 X:u16 Nf:u8, Nf x { C:u8 H<<4|V:u8 Tq:u8 }
 *   DHT   { Tc<<4|Th:u8, L1..L16:u8, sum(L) symbols:u8 } repeated
 *   DQT   { Pq<<4|Tq:u8, 64 values of u8 (Pq 0) or u16 (Pq 1) } repeated
 *   DRI   Ri:u16
 *   SOS   Ns:u8, Ns x { Cs:u8 Td<<4|Ta:u8 }, Ss:u8 Se:u8 Ah<<4|Al:u8
 *   DNL   NL:u16
 *   APP1  "Exif\0\0", then a TIFF file: "II" 42:u16le or "MM" 42:u16be,
 *         IFD0 offset:u32; an IFD is n:u16, n x { tag:u16 type:u16
 *         count:u32 value:u32 }, next IFD offset:u32; offsets count from the
 *         TIFF header.
 */
#include "pakmora_jpeg.h"

#if !defined(PAKMORA_READER_NO_JPEG)

enum {
  M_SOF0 = 0xC0,
  M_DHT = 0xC4,
  M_JPG = 0xC8,
  M_DAC = 0xCC,
  M_RST0 = 0xD0,
  M_RST7 = 0xD7,
  M_SOI = 0xD8,
  M_EOI = 0xD9,
  M_SOS = 0xDA,
  M_DQT = 0xDB,
  M_DNL = 0xDC,
  M_DRI = 0xDD,
  M_DHP = 0xDE,
  M_APP1 = 0xE1,
  M_TEM = 0x01
};

/* ---- Byte helpers: explicit byte orders, callers check bounds first. ---- */

static unsigned be16(const uint8_t *p) { return (unsigned)p[0] << 8 | p[1]; }
static unsigned le16(const uint8_t *p) { return (unsigned)p[1] << 8 | p[0]; }
static uint32_t be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* ---- Reasons. ---- */

/* The reasons' texts, from PAKMORA_JPEG_REASON_NONE on, one after another, each NUL-ended: a string
 * of them and no table of pointers (which a device build would have to relocate). */
static const char kReasonText[] =
    "\0"                                                  /* NONE */
    "progressive coding\0"                                /* PROGRESSIVE */
    "an extended sequential frame (SOF1), not baseline\0" /* EXTENDED */
    "lossless coding\0"                                   /* LOSSLESS */
    "hierarchical (differential) frames\0"                /* HIERARCHICAL */
    "arithmetic coding\0"                                 /* ARITHMETIC */
    "samples of other than 8 bits\0"                      /* PRECISION */
    "neither 1 nor 3 components\0"                        /* COMPONENTS */
    "sampling factors other than 4:4:4, 4:2:2 or 4:2:0\0" /* SAMPLING */
    "not one scan of all components\0"                    /* SCANS */
    "a Huffman table id above 1\0"                        /* HUFFMAN_ID */
    "a 16-bit quantisation table\0"                       /* QUANT_16BIT */
    "a height given only after the first scan (DNL)\0"   /* DNL_HEIGHT */
    "a DC Huffman symbol above 11 in an 8-bit frame\0";  /* DC_SYMBOL */

/* The errors' texts, from PAKMORA_JPEG_REASON_NO_STREAM on, one after another, each NUL-ended: a
 * string of them and no table of pointers (which a device build would have to relocate). */
static const char kErrorText[] =
    "no JPEG stream (SOI) after the block header\0"           /* NO_STREAM */
    "the block header is cut short\0"                         /* BLOCK_CUT */
    "the stream is cut inside a segment\0"                    /* CUT_SEGMENT */
    "the stream is cut inside entropy-coded data\0"           /* CUT_SCAN */
    "the stream ends without EOI\0"                           /* NO_EOI */
    "EOI before any scan\0"                                   /* NO_SCAN */
    "bytes where a marker must stand\0"                       /* NOT_MARKER */
    "a marker out of place, or a reserved one\0"              /* BAD_MARKER */
    "a segment length that does not fit its content\0"        /* BAD_LENGTH */
    "a frame header with invalid fields\0"                    /* BAD_FRAME */
    "a second frame header\0"                                 /* SECOND_FRAME */
    "a scan before the frame header\0"                        /* NO_FRAME */
    "a Huffman table with an invalid class, id or symbol\0"   /* BAD_HUFFMAN */
    "Huffman code counts that cannot form a table\0"          /* BAD_HUFFMAN_COUNTS */
    "a quantisation table with an invalid precision or id\0"  /* BAD_QUANT */
    "a scan header with invalid fields\0"                     /* BAD_SCAN */
    "a scan that uses a table not defined before it\0"        /* UNDEFINED_TABLE */
    "a restart marker out of order, or without an interval\0" /* BAD_RESTART */
    "a misplaced, invalid or missing DNL segment\0" /* BAD_DNL */;

enum { REASONS = PAKMORA_JPEG_REASON_DC_SYMBOL + 1, ERRORS = 19 };

/* The k-th of the NUL-ended strings at list. */
static const char *nth_string(const char *list, int k) {
  for (; k > 0; --k)
    while (*list++) {
    }
  return list;
}

const char *pakmora_jpeg_reason_text(int reason) {
  if (reason >= 0 && reason < REASONS) return nth_string(kReasonText, reason);
  if (reason >= PAKMORA_JPEG_REASON_NO_STREAM && reason < PAKMORA_JPEG_REASON_NO_STREAM + ERRORS)
    return nth_string(kErrorText, reason - PAKMORA_JPEG_REASON_NO_STREAM);
  return "unknown reason";
}

const char *pakmora_jpeg_sof_kind_name(int kind) {
  /* "", then PAKMORA_JPEG_SOF_BASELINE to PAKMORA_JPEG_SOF_LOSSLESS */
  static const char kKinds[] = "\0baseline\0extended\0progressive\0lossless";
  return nth_string(
      kKinds, kind >= PAKMORA_JPEG_SOF_BASELINE && kind <= PAKMORA_JPEG_SOF_LOSSLESS ? kind : 0);
}

/* ---- The walk. ---- */

typedef struct Walk {
  const uint8_t *d;
  size_t size;
  size_t pos;
  pakmora_jpeg_info *info;
  int reason; /* the first error, 0 while none */
  int have_frame;
  int dnl_height; /* the frame's height was 0 */
  int hierarchical;
  unsigned interval;        /* restart interval in force */
  unsigned huffman_defined; /* bit class * 4 + id */
  unsigned quant_defined;   /* bit id */
  unsigned huffman_max_id;  /* highest table id defined or selected */
  int quant_16bit;
  int dc_symbol_over_11; /* a DC table codes a difference no 8-bit sample has */
  /* The frame's component records (id, H<<4|V, Tq), read where they stand
   * in the stream: no per-id tables on the stack. */
  const uint8_t *frame;
  unsigned frame_count;
} Walk;

/* The frame's record of component id, or NULL. */
static const uint8_t *frame_component(const Walk *w, unsigned id) {
  unsigned i;
  for (i = 0; i < w->frame_count; ++i)
    if (w->frame[3 * i] == id) return w->frame + 3 * i;
  return NULL;
}

/* Records the first error at offset at; returns 0 so callers can return it. */
static int fail(Walk *w, int reason, size_t at) {
  if (!w->reason) {
    w->reason = reason;
    w->info->error_offset = at;
  }
  return 0;
}

static void clear_info(pakmora_jpeg_info *info) {
  unsigned char *p = (unsigned char *)info;
  size_t i;
  for (i = 0; i < sizeof *info; ++i) p[i] = 0;
  info->sof = -1;
}

static void set_sampling(pakmora_jpeg_info *info) {
  const pakmora_jpeg_component *c = info->components;
  char *s = info->sampling;
  int n = info->component_count, i;
  if (n == 1) {
    const char *t = "4:0:0";
    for (i = 0; t[i]; ++i) s[i] = t[i];
    s[i] = 0;
    return;
  }
  /* The names stand for these factors only, chroma 1x1 under the luma's:
   * the same ratios from other factors (Y 2x2 with chroma 1x2, or every
   * component 2x1) are other layouts of the MCU, which decoders of the
   * named kinds do not take, and are given as their factors. */
  if (n == 3 && c[1].h == 1 && c[1].v == 1 && c[2].h == 1 && c[2].v == 1) {
    static const struct {
      uint8_t h, v;
      char name[6];
    } kNames[] = {{1, 1, "4:4:4"}, {2, 1, "4:2:2"}, {1, 2, "4:4:0"},
                  {2, 2, "4:2:0"}, {4, 1, "4:1:1"}, {4, 2, "4:1:0"}};
    const int h = c[0].h, v = c[0].v;
    size_t k;
    for (k = 0; k < sizeof kNames / sizeof kNames[0]; ++k)
      if (kNames[k].h == h && kNames[k].v == v) {
        for (i = 0; kNames[k].name[i]; ++i) s[i] = kNames[k].name[i];
        s[i] = 0;
        return;
      }
  }
  if (n == 4 && c[0].h == 1 && c[0].v == 1 && c[1].h == 1 && c[1].v == 1 && c[2].h == 1 &&
      c[2].v == 1 && c[3].h == 1 && c[3].v == 1) {
    const char *t = "4:4:4:4";
    for (i = 0; t[i]; ++i) s[i] = t[i];
    s[i] = 0;
    return;
  }
  if (n > PAKMORA_JPEG_MAX_COMPONENTS) return; /* factors not all kept: no name */
  {
    int k = 0;
    for (i = 0; i < n; ++i) {
      if (i) s[k++] = ',';
      s[k++] = (char)('0' + c[i].h);
      s[k++] = 'x';
      s[k++] = (char)('0' + c[i].v);
    }
    s[k] = 0;
  }
}

static int read_frame(Walk *w, int marker, const uint8_t *s, size_t len, size_t at) {
  pakmora_jpeg_info *info = w->info;
  const int n = marker - M_SOF0;
  const int differential = n == 5 || n == 6 || n == 7 || n == 13 || n == 14 || n == 15;
  int kind, precision, count, i;
  if (w->have_frame) {
    /* A hierarchical stream holds one frame per resolution, the later ones
     * differential; their facts are not kept. */
    if (!differential) return fail(w, PAKMORA_JPEG_REASON_SECOND_FRAME, at);
    info->differential = 1;
    return 1;
  }
  if (len < 6) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
  count = s[5];
  if (len != 6 + 3 * (size_t)count) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
  switch (n % 4) {
    case 0: kind = PAKMORA_JPEG_SOF_BASELINE; break;
    case 1: kind = PAKMORA_JPEG_SOF_EXTENDED; break;
    case 2: kind = PAKMORA_JPEG_SOF_PROGRESSIVE; break;
    default: kind = PAKMORA_JPEG_SOF_LOSSLESS; break;
  }
  precision = s[0];
  w->have_frame = 1;
  info->sof = n;
  info->sof_kind = kind;
  info->arithmetic = n >= 9;
  info->differential = differential;
  info->precision = precision;
  info->height = be16(s + 1);
  info->width = be16(s + 3);
  info->component_count = count;
  for (i = 0; i < count; ++i) {
    const uint8_t *c = s + 6 + 3 * i;
    const unsigned h = c[1] >> 4, v = c[1] & 15;
    w->frame = s + 6;
    w->frame_count = (unsigned)i; /* the records before this one */
    if (frame_component(w, c[0])) return fail(w, PAKMORA_JPEG_REASON_BAD_FRAME, at);
    w->frame_count = (unsigned)i + 1;
    if (i < PAKMORA_JPEG_MAX_COMPONENTS) {
      info->components[i].id = c[0];
      info->components[i].h = (uint8_t)h;
      info->components[i].v = (uint8_t)v;
      info->components[i].quant = c[2];
    }
    if (h < 1 || h > 4 || v < 1 || v > 4 || c[2] > 3)
      return fail(w, PAKMORA_JPEG_REASON_BAD_FRAME, at);
  }
  if (count == 0 || info->width == 0) return fail(w, PAKMORA_JPEG_REASON_BAD_FRAME, at);
  if (kind == PAKMORA_JPEG_SOF_BASELINE   ? precision != 8
      : kind == PAKMORA_JPEG_SOF_LOSSLESS ? precision < 2 || precision > 16
                                          : precision != 8 && precision != 12)
    return fail(w, PAKMORA_JPEG_REASON_BAD_FRAME, at);
  if (kind == PAKMORA_JPEG_SOF_PROGRESSIVE && count > 4)
    return fail(w, PAKMORA_JPEG_REASON_BAD_FRAME, at);
  w->dnl_height = info->height == 0;
  set_sampling(info);
  return 1;
}

static int read_huffman(Walk *w, const uint8_t *s, size_t len, size_t at) {
  pakmora_jpeg_info *info = w->info;
  size_t p = 0;
  while (p < len) {
    unsigned tc, th, total = 0, code = 0, bits;
    size_t k;
    if (len - p < 17) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
    tc = s[p] >> 4;
    th = s[p] & 15;
    if (tc > 1 || th > 3) return fail(w, PAKMORA_JPEG_REASON_BAD_HUFFMAN, at);
    /* Canonical codes are handed out in order of length; the next free code
     * must still fit in its length, and no code may be all one bits. */
    for (bits = 1; bits <= 16; ++bits) {
      total += s[p + bits];
      code += s[p + bits];
      if (code >= 1u << bits) return fail(w, PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS, at);
      code <<= 1;
    }
    if (total > 256) return fail(w, PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS, at);
    if (len - p - 17 < total) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
    if (tc == 0)
      for (k = 0; k < total; ++k) {
        if (s[p + 17 + k] > 16) return fail(w, PAKMORA_JPEG_REASON_BAD_HUFFMAN, at);
        if (s[p + 17 + k] > 11) w->dc_symbol_over_11 = 1;
      }
    if (info->huffman_count < PAKMORA_JPEG_MAX_HUFFMAN) {
      pakmora_jpeg_huffman *t = &info->huffman[info->huffman_count];
      t->table_class = (uint8_t)tc;
      t->id = (uint8_t)th;
      for (k = 0; k < 16; ++k) t->counts[k] = s[p + 1 + k];
      t->total = (uint16_t)total;
    }
    ++info->huffman_count;
    w->huffman_defined |= 1u << (tc * 4 + th);
    if (th > w->huffman_max_id) w->huffman_max_id = th;
    p += 17 + total;
  }
  return 1;
}

static int read_quant(Walk *w, const uint8_t *s, size_t len, size_t at) {
  pakmora_jpeg_info *info = w->info;
  size_t p = 0;
  while (p < len) {
    const unsigned pq = s[p] >> 4, tq = s[p] & 15;
    const size_t n = pq ? 128 : 64;
    if (pq > 1 || tq > 3) return fail(w, PAKMORA_JPEG_REASON_BAD_QUANT, at);
    if (len - p - 1 < n) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
    if (info->quant_count < PAKMORA_JPEG_MAX_QUANT) {
      info->quant[info->quant_count].precision = (uint8_t)(pq ? 16 : 8);
      info->quant[info->quant_count].id = (uint8_t)tq;
    }
    ++info->quant_count;
    w->quant_defined |= 1u << tq;
    if (pq) w->quant_16bit = 1;
    p += 1 + n;
  }
  return 1;
}

/* ---- Exif. ---- */

typedef struct Tiff {
  const uint8_t *t;
  size_t size;
  int big;
} Tiff;

static unsigned tiff16(const Tiff *f, size_t off) {
  return f->big ? be16(f->t + off) : le16(f->t + off);
}
static uint32_t tiff32(const Tiff *f, size_t off) {
  return f->big ? be32(f->t + off) : le32(f->t + off);
}

/* One IFD at off: its entries must lie within the TIFF data.  Gives the tag
 * values asked for (SHORT or LONG, count 1) and the next IFD's offset (0
 * when the file ends before it).  Returns 0 when the IFD lies outside. */
static int read_ifd(const Tiff *f, uint32_t off, const unsigned *tags, uint32_t *values, int *found,
                    int ntags, uint32_t *next) {
  size_t n, i, end;
  int k;
  if (off < 8 || off > f->size || f->size - off < 2) return 0;
  n = tiff16(f, off);
  if ((f->size - off - 2) / 12 < n) return 0;
  for (i = 0; i < n; ++i) {
    const size_t e = off + 2 + 12 * i;
    const unsigned tag = tiff16(f, e), type = tiff16(f, e + 2);
    const uint32_t count = tiff32(f, e + 4);
    for (k = 0; k < ntags; ++k)
      if (tag == tags[k] && count == 1 && (type == 3 || type == 4) && !found[k]) {
        values[k] = type == 3 ? tiff16(f, e + 8) : tiff32(f, e + 8);
        found[k] = 1;
      }
  }
  end = off + 2 + 12 * n;
  *next = f->size - end >= 4 ? tiff32(f, end) : 0;
  return 1;
}

static void read_exif(pakmora_jpeg_info *info, const uint8_t *s, size_t len) {
  static const unsigned kIfd0Tags[] = {0x0112};         /* Orientation */
  static const unsigned kIfd1Tags[] = {0x0201, 0x0202}; /* thumbnail offset, length */
  Tiff f;
  uint32_t values[2], next = 0;
  int found[2] = {0, 0};
  if (info->exif != PAKMORA_JPEG_EXIF_NONE) return; /* the first one counts */
  if (len < 6 || s[0] != 'E' || s[1] != 'x' || s[2] != 'i' || s[3] != 'f' || s[4] || s[5]) return;
  info->exif = PAKMORA_JPEG_EXIF_DAMAGED;
  f.t = s + 6;
  f.size = len - 6;
  if (f.size < 8) return;
  if (f.t[0] == 'I' && f.t[1] == 'I')
    f.big = 0;
  else if (f.t[0] == 'M' && f.t[1] == 'M')
    f.big = 1;
  else
    return;
  info->exif_big_endian = f.big;
  if (tiff16(&f, 2) != 42) return;
  if (!read_ifd(&f, tiff32(&f, 4), kIfd0Tags, values, found, 1, &next)) return;
  if (found[0] && values[0] >= 1 && values[0] <= 8) info->orientation = (int)values[0];
  info->exif = PAKMORA_JPEG_EXIF_READ;
  if (next == 0) return;
  found[0] = 0;
  if (!read_ifd(&f, next, kIfd1Tags, values, found, 2, &next)) {
    info->exif = PAKMORA_JPEG_EXIF_DAMAGED;
    return;
  }
  if (found[0] && found[1]) {
    if (values[0] <= f.size && values[1] <= f.size - values[0] && values[1] > 0)
      info->thumbnail = 1;
    else
      info->exif = PAKMORA_JPEG_EXIF_DAMAGED;
  }
}

/* ---- Scans. ---- */

static int read_scan_header(Walk *w, const uint8_t *s, size_t len, size_t at) {
  pakmora_jpeg_info *info = w->info;
  const int kind = info->sof_kind;
  const int dct = kind != PAKMORA_JPEG_SOF_LOSSLESS;
  unsigned ns, i, ss, se, ah, al, blocks = 0;
  uint8_t seen[4];
  if (!w->have_frame) return fail(w, PAKMORA_JPEG_REASON_NO_FRAME, at);
  if (len < 1) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
  ns = s[0];
  if (len != 4 + 2 * (size_t)ns) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
  if (ns < 1 || ns > 4) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
  ss = s[1 + 2 * ns];
  se = s[2 + 2 * ns];
  ah = s[3 + 2 * ns] >> 4;
  al = s[3 + 2 * ns] & 15;
  if (info->scan_count == 0) {
    info->scan_components = (int)ns;
    info->spectral_start = (int)ss;
    info->spectral_end = (int)se;
    info->approx_high = (int)ah;
    info->approx_low = (int)al;
  }
  if (kind == PAKMORA_JPEG_SOF_PROGRESSIVE) {
    if (se > 63 || ss > se || (ss == 0) != (se == 0) || (ss > 0 && ns != 1) || ah > 13 || al > 13)
      return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
  } else if (dct) {
    if (ss != 0 || se != 63 || ah != 0 || al != 0) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
  } else if (ss < 1 || ss > 7 || se != 0) {
    return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
  }
  for (i = 0; i < ns; ++i) {
    const unsigned id = s[1 + 2 * i], td = s[2 + 2 * i] >> 4, ta = s[2 + 2 * i] & 15;
    const uint8_t *rec = frame_component(w, id);
    const unsigned slot = rec ? (unsigned)(rec - w->frame) / 3 + 1 : 0;
    unsigned j;
    /* The tables the scan decodes with: a progressive scan's DC table only
     * on the first pass over DC, its AC table only in AC scans; lossless
     * scans have DC tables alone. */
    const int uses_dc = kind == PAKMORA_JPEG_SOF_PROGRESSIVE ? ss == 0 && ah == 0 : 1;
    const int uses_ac = dct && se > 0;
    if (!slot) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
    for (j = 0; j < i; ++j)
      if (seen[j] == id) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
    seen[i] = (uint8_t)id;
    if (td > 3 || ta > 3) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
    if (slot <= PAKMORA_JPEG_MAX_COMPONENTS && !info->components[slot - 1].in_scan) {
      info->components[slot - 1].in_scan = 1;
      info->components[slot - 1].dc = (uint8_t)td;
      info->components[slot - 1].ac = (uint8_t)ta;
    }
    if (!info->arithmetic) {
      if (uses_dc) {
        if (!(w->huffman_defined & 1u << td))
          return fail(w, PAKMORA_JPEG_REASON_UNDEFINED_TABLE, at);
        if (td > w->huffman_max_id) w->huffman_max_id = td;
      }
      if (uses_ac) {
        if (!(w->huffman_defined & 1u << (4 + ta)))
          return fail(w, PAKMORA_JPEG_REASON_UNDEFINED_TABLE, at);
        if (ta > w->huffman_max_id) w->huffman_max_id = ta;
      }
    }
    if (dct && !(w->quant_defined & 1u << rec[2]))
      return fail(w, PAKMORA_JPEG_REASON_UNDEFINED_TABLE, at);
    blocks += (unsigned)(rec[1] >> 4) * (rec[1] & 15u);
  }
  /* An interleaved scan's MCU holds at most 10 blocks. */
  if (ns > 1 && blocks > 10) return fail(w, PAKMORA_JPEG_REASON_BAD_SCAN, at);
  return 1;
}

/* The first FF byte in d[p..size), or size.  Eight bytes at a time: a byte
 * is FF when its complement is zero, and (v - 0x01..) & ~v & 0x80.. is
 * non-zero exactly when the word v holds a zero byte.  The shifts below
 * compile to one load. */
static size_t find_ff(const uint8_t *d, size_t p, size_t size) {
  const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  while (size - p >= 8) {
    const uint8_t *q = d + p;
    const uint64_t v = ~((uint64_t)q[0] | (uint64_t)q[1] << 8 | (uint64_t)q[2] << 16 |
                         (uint64_t)q[3] << 24 | (uint64_t)q[4] << 32 | (uint64_t)q[5] << 40 |
                         (uint64_t)q[6] << 48 | (uint64_t)q[7] << 56);
    if ((v - ones) & ~v & highs) break;
    p += 8;
  }
  while (p < size && d[p] != 0xFF) ++p;
  return p;
}

/* Steps over the entropy-coded data from w->pos up to the marker that ends
 * it, leaving w->pos at that marker's first FF. */
static int skip_scan_data(Walk *w) {
  pakmora_jpeg_info *info = w->info;
  const uint8_t *d = w->d;
  const size_t start = w->pos, size = w->size;
  size_t p = start;
  unsigned next_rst = 0;
  for (;;) {
    size_t q;
    p = find_ff(d, p, size);
    if (p >= size) return fail(w, PAKMORA_JPEG_REASON_CUT_SCAN, size);
    q = p + 1;
    while (q < size && d[q] == 0xFF) ++q;
    if (q >= size) return fail(w, PAKMORA_JPEG_REASON_CUT_SCAN, size);
    if (d[q] == 0x00) {
      p = q + 1;
    } else if (d[q] >= M_RST0 && d[q] <= M_RST7) {
      if (w->interval == 0 || (unsigned)(d[q] - M_RST0) != next_rst)
        return fail(w, PAKMORA_JPEG_REASON_BAD_RESTART, p);
      next_rst = (next_rst + 1) & 7;
      ++info->restart_markers;
      p = q + 1;
    } else {
      break;
    }
  }
  if (info->scan_count == 1) info->scan_bytes = p - start;
  info->scan_bytes_total += p - start;
  w->pos = p;
  return 1;
}

/* Walks from just after SOI to just after EOI.  Returns 1 on a whole stream. */
static int walk_stream(Walk *w) {
  pakmora_jpeg_info *info = w->info;
  const uint8_t *d = w->d;
  for (;;) {
    const size_t at = w->pos;
    size_t len;
    unsigned m;
    const uint8_t *s;
    if (w->pos >= w->size)
      return fail(
          w, info->scan_count ? PAKMORA_JPEG_REASON_NO_EOI : PAKMORA_JPEG_REASON_CUT_SEGMENT, at);
    if (d[w->pos] != 0xFF) return fail(w, PAKMORA_JPEG_REASON_NOT_MARKER, at);
    while (w->pos < w->size && d[w->pos] == 0xFF) ++w->pos;
    if (w->pos >= w->size) return fail(w, PAKMORA_JPEG_REASON_CUT_SEGMENT, at);
    m = d[w->pos++];
    if (m == M_EOI) {
      if (!info->scan_count) return fail(w, PAKMORA_JPEG_REASON_NO_SCAN, at);
      if (info->height == 0) return fail(w, PAKMORA_JPEG_REASON_BAD_DNL, at);
      return 1;
    }
    if (m == M_TEM) continue;
    if (m == 0x00) return fail(w, PAKMORA_JPEG_REASON_NOT_MARKER, at);
    if (m < M_SOF0 || m == M_JPG || m == M_SOI || (m >= M_RST0 && m <= M_RST7))
      return fail(w, PAKMORA_JPEG_REASON_BAD_MARKER, at);
    if (w->size - w->pos < 2) return fail(w, PAKMORA_JPEG_REASON_CUT_SEGMENT, at);
    len = be16(d + w->pos);
    if (len < 2) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
    if (w->size - w->pos < len) return fail(w, PAKMORA_JPEG_REASON_CUT_SEGMENT, at);
    s = d + w->pos + 2;
    len -= 2;
    w->pos += 2 + len;
    switch (m) {
      case M_DHT:
        if (!read_huffman(w, s, len, at)) return 0;
        break;
      case M_DQT:
        if (!read_quant(w, s, len, at)) return 0;
        break;
      case M_DRI:
        if (len != 2) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
        w->interval = be16(s);
        if (!info->scan_count) info->restart_interval = w->interval;
        break;
      case M_DNL:
        if (len != 2) return fail(w, PAKMORA_JPEG_REASON_BAD_LENGTH, at);
        if (!info->scan_count || !w->dnl_height || info->height || be16(s) == 0)
          return fail(w, PAKMORA_JPEG_REASON_BAD_DNL, at);
        info->height = be16(s);
        break;
      case M_DHP: w->hierarchical = 1; break;
      case M_APP1: read_exif(info, s, len); break;
      case M_SOS:
        if (!read_scan_header(w, s, len, at)) return 0;
        ++info->scan_count;
        if (!skip_scan_data(w)) return 0;
        break;
      case M_DAC: break; /* arithmetic conditioning: nothing to tell */
      default:
        if (m >= M_SOF0 && m <= 0xCF) {
          if (!read_frame(w, (int)m, s, len, at)) return 0;
        }
        /* APPn, COM, EXP, JPGn: skipped. */
        break;
    }
  }
}

/* The first reason a device's baseline decoder would refuse the stream. */
static int baseline_verdict(const Walk *w) {
  const pakmora_jpeg_info *info = w->info;
  const int n = info->component_count;
  const char *s = info->sampling;
  if (info->differential || w->hierarchical) return PAKMORA_JPEG_REASON_HIERARCHICAL;
  if (info->sof_kind == PAKMORA_JPEG_SOF_LOSSLESS) return PAKMORA_JPEG_REASON_LOSSLESS;
  if (info->sof_kind == PAKMORA_JPEG_SOF_PROGRESSIVE) return PAKMORA_JPEG_REASON_PROGRESSIVE;
  if (info->arithmetic) return PAKMORA_JPEG_REASON_ARITHMETIC;
  if (info->precision != 8) return PAKMORA_JPEG_REASON_PRECISION;
  if (info->sof_kind != PAKMORA_JPEG_SOF_BASELINE) return PAKMORA_JPEG_REASON_EXTENDED;
  if (n != 1 && n != 3) return PAKMORA_JPEG_REASON_COMPONENTS;
  if (n == 3 && !((s[0] == '4' && s[1] == ':' && s[3] == ':' && !s[5]) &&
                  ((s[2] == '4' && s[4] == '4') || (s[2] == '2' && s[4] == '2') ||
                   (s[2] == '2' && s[4] == '0'))))
    return PAKMORA_JPEG_REASON_SAMPLING;
  if (info->scan_count != 1 || info->scan_components != n) return PAKMORA_JPEG_REASON_SCANS;
  if (w->huffman_max_id > 1) return PAKMORA_JPEG_REASON_HUFFMAN_ID;
  if (w->quant_16bit) return PAKMORA_JPEG_REASON_QUANT_16BIT;
  if (w->dnl_height) return PAKMORA_JPEG_REASON_DNL_HEIGHT;
  /* 8-bit samples differ by at most 11 bits; decoders refuse more. */
  if (w->dc_symbol_over_11) return PAKMORA_JPEG_REASON_DC_SYMBOL;
  return PAKMORA_JPEG_REASON_NONE;
}

int pakmora_jpeg_inspect(const void *data, size_t size, pakmora_jpeg_info *info) {
  const uint8_t *d = (const uint8_t *)data;
  Walk w;
  size_t i;
  int whole;
  if (!info) return PAKMORA_ERR_ARGUMENT;
  clear_info(info);
  info->reason_text = "";
  if (!d && size) return PAKMORA_ERR_ARGUMENT;

  {
    unsigned char *p = (unsigned char *)&w;
    for (i = 0; i < sizeof w; ++i) p[i] = 0;
  }
  w.d = d;
  w.size = size;
  w.info = info;

  if (size >= 4 && d[0] == 'J' && d[1] == 'P' && d[2] == 'E' && d[3] == 'G') {
    info->block = 1;
    if (size < PAKMORA_JPEG_BLOCK_HEADER) {
      fail(&w, PAKMORA_JPEG_REASON_BLOCK_CUT, size);
    } else {
      info->block_width = le16(d + 4);
      info->block_height = le16(d + 6);
      info->stream_offset = PAKMORA_JPEG_BLOCK_HEADER;
    }
  }
  if (!w.reason) {
    const size_t o = info->stream_offset;
    if (size - o < 2 || d[o] != 0xFF || d[o + 1] != M_SOI) {
      fail(&w, PAKMORA_JPEG_REASON_NO_STREAM, o);
    } else {
      info->stream = 1;
      w.pos = o + 2;
    }
  }
  whole = !w.reason && walk_stream(&w);
  info->stream_end = whole ? w.pos : size;
  if (!whole) {
    info->reason = w.reason;
    info->reason_text = pakmora_jpeg_reason_text(w.reason);
    return PAKMORA_ERR_MALFORMED;
  }
  info->trailing = size - w.pos;
  info->reason = baseline_verdict(&w);
  info->reason_text = pakmora_jpeg_reason_text(info->reason);
  info->device_baseline = info->reason == PAKMORA_JPEG_REASON_NONE;
  return PAKMORA_OK;
}

#else
typedef int pk_jpeg_left_out; /* ISO C: a translation unit is not empty */
#endif
