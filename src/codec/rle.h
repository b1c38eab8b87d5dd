// SPDX-License-Identifier: MIT
// Run-length pixel codec: the storage of "CELR" tiles.  The stream's packets
// are laid out in docs/format.md ("Run-length stream").
//
// A pixel is pixel_size bytes compared and copied as they stand.  The
// encoder writes runs of 3..127 and literals of 1..127, two equal pixels
// always as literals; the decoder accepts any header byte.  A stream of n
// pixels is at most n * (pixel_size + 1) bytes.  Nothing here allocates.
#ifndef PAKMORA_CODEC_RLE_H
#define PAKMORA_CODEC_RLE_H

#include <cstdint>

namespace pakmora {

// Encodes the pixel_count pixels at `pixels` into output, writing at most
// capacity bytes.  Packets are written whole: the encoder stops before the
// first packet that does not fit, and *pixels_encoded (when not null)
// receives the pixels the written packets cover, so a caller can tell a
// stream cut by the capacity.
// Returns the bytes written (the whole stream when it fits; 0 for 0 pixels
// or when not even the first packet fits).  Returns 0 without reading when
// pixel_size is outside 1..4 or the pixels are more than one tile's bytes
// (kScratchSize).
int32_t rle_encode(const uint8_t *pixels, uint8_t *output, uint32_t pixel_count, uint32_t capacity,
                   int pixel_size, uint32_t *pixels_encoded = nullptr);

// Decodes the source_length bytes at source into destination, writing at
// most pixel_budget pixels (pixel_budget * pixel_size bytes).  Never reads
// past source_length: a literal cut short yields the whole pixels it still
// holds, a run without its whole pixel yields nothing.  A packet crossing the
// budget is shortened and decoding ends there.  Nothing is read for a
// source_length <= 0, nothing written for a budget <= 0 or pixel_size < 1.
// Returns the pixels written.
int32_t rle_decode(const uint8_t *source, int32_t source_length, uint8_t *destination,
                   int32_t pixel_budget, int pixel_size);

// Writes count copies of the pixel_size bytes at pixel to destination
// (count * pixel_size bytes); nothing for count <= 0 or pixel_size < 1.
// Longer runs of 2- to 4-byte pixels go out as 48-byte stores of a pattern
// of whole pixels, at any alignment; the bytes are those of one pixel after
// the other.
void rle_fill(uint8_t *destination, const uint8_t *pixel, int32_t count, int pixel_size);

}  // namespace pakmora

#endif
