// SPDX-License-Identifier: MIT
/*
 * pakmora_layouts.h -- pixel layouts, and the note of them a pack carries.
 *
 * A pack gives its pixels no colour meaning: a pixel is 1 to 4 bytes whose
 * count the type code fixes.  Whoever makes a pack says which layout the
 * pixels hold; the pack builder records it in the header bytes the format
 * leaves to the maker (6..12 and 15), as a layout note that readers use
 * where the user names no layout.  One layout per pixel size: the note
 * exists only when every picture of one size has the same layout.
 *
 * The note (header bytes; docs/format.md):
 *
 *   byte  content
 *   ----  -------------------------------------------------------------
 *   6, 7  marker 'L' 'Y'
 *   8     version, 1
 *   9     layout of the 1-byte pixels   (PAKMORA_PIXELS_*, 0: none)
 *   10    layout of the 2-byte pixels
 *   11    layout of the 3-byte pixels
 *   12    layout of the 4-byte pixels
 *   15    check: CRC-8 (polynomial 0x07, start 0) of bytes 6..12
 *
 * A note is taken only when the marker, version and check hold and every
 * layout byte is 0 or a layout of its slot's pixel size; anything else is
 * no note.
 *
 * Portable C99, freestanding: no allocation, no state.
 */
#ifndef PAKMORA_LAYOUTS_H
#define PAKMORA_LAYOUTS_H

#include <stdint.h>

#if defined(PAKMORA_BUILD) && defined(_WIN32)
#define PAKMORA_LAYOUTS_API __declspec(dllexport)
#elif defined(PAKMORA_BUILD) && defined(__GNUC__)
#define PAKMORA_LAYOUTS_API __attribute__((visibility("default")))
#else
#define PAKMORA_LAYOUTS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel layouts, by the bytes of one pixel in memory order (a 565 word has
 * R in bits 15..11, G in 10..5, B in 4..0, low byte first unless "BE").
 * The values are pinned: packs and generated headers store them. */
#define PAKMORA_PIXELS_UNKNOWN 0
#define PAKMORA_PIXELS_GRAY8 1     /* 1 byte: grey */
#define PAKMORA_PIXELS_A8 2        /* 1 byte: alpha */
#define PAKMORA_PIXELS_RGB565 3    /* 2 bytes, little-endian word */
#define PAKMORA_PIXELS_RGB565BE 4  /* 2 bytes, big-endian word */
#define PAKMORA_PIXELS_BGR565 5    /* 2 bytes, B and R swapped, little-endian */
#define PAKMORA_PIXELS_RGB565A8 6  /* 3 bytes: rgb565 word, alpha */
#define PAKMORA_PIXELS_RGB888 7    /* 3 bytes: R, G, B */
#define PAKMORA_PIXELS_BGR888 8    /* 3 bytes: B, G, R */
#define PAKMORA_PIXELS_ARGB8888 9  /* 4 bytes: A, R, G, B */
#define PAKMORA_PIXELS_RGBA8888 10 /* 4 bytes: R, G, B, A */
#define PAKMORA_PIXELS_BGRA8888 11 /* 4 bytes: B, G, R, A */
#define PAKMORA_PIXELS_ABGR8888 12 /* 4 bytes: A, B, G, R */
#define PAKMORA_PIXELS_I8 13       /* 1 byte: index into a palette entry */
#define PAKMORA_PIXELS_COUNT 14    /* one past the last value */

/* The bytes of one pixel of layout (1 to 4), or 0 for PAKMORA_PIXELS_UNKNOWN
 * and any value outside the list. */
PAKMORA_LAYOUTS_API int pakmora_pixels_bytes(int layout);

/* The layout's name as tools write it ("rgb565"), or "unknown" for
 * PAKMORA_PIXELS_UNKNOWN and any value outside the list.  Never NULL. */
PAKMORA_LAYOUTS_API const char *pakmora_pixels_name(int layout);

/* Reads the note in a pack's 16 header bytes: layouts[k] is the layout of
 * the pixels of k + 1 bytes (0: none recorded).  Returns 1 for a note, 0
 * for none or a damaged one (layouts then all 0).  Reads header[0..15]
 * only. */
PAKMORA_LAYOUTS_API int pakmora_layout_note_read(const uint8_t header[16], uint8_t layouts[4]);

/* Writes the note of layouts (as above) into header bytes 6..12 and 15;
 * the other bytes are not touched.  Returns 0, or -1 (nothing written) when
 * a layout is not 0 and not of its slot's pixel size. */
PAKMORA_LAYOUTS_API int pakmora_layout_note_write(uint8_t header[16], const uint8_t layouts[4]);

/* The layout of entry index's pixels in the pack r reads (pakmora_reader.h),
 * from the pack's note: a PAKMORA_PIXELS_* value, PAKMORA_PIXELS_UNKNOWN
 * when the pack has no note (or a damaged one), records no layout for the
 * entry's pixel size, or the entry is a JPEG block; or a negative status of
 * pakmora_reader_entry. */
struct pakmora_reader;
PAKMORA_LAYOUTS_API int pakmora_reader_pixel_layout(const struct pakmora_reader *r, int index);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAKMORA_LAYOUTS_H */
