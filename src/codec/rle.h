// Run-length pixel codec: the storage of "CELR" tiles.
//
// A pixel is pixel_size bytes compared and copied as they stand.  A stream is
// a bare sequence of packets (no header, count or terminator; its length is
// kept by whoever stores it):
//
//   +--------+--------------------------------------------+
//   | header | payload                                    |
//   +--------+--------------------------------------------+
//   header bit 7 = 1: run     -> 1 pixel, repeated (header & 0x7F) times
//   header bit 7 = 0: literal -> (header & 0x7F) pixels as they stand
//
// The encoder writes runs of 3..127 (0x83..0xFF) and literals of 1..127
// (0x01..0x7F); two equal pixels always go out as literals.  The decoder
// accepts any header: 0x00 and 0x80 cover no pixel.  A stream of n pixels is
// at most n * (pixel_size + 1) bytes.
#ifndef PAKMORA_CODEC_RLE_H
#define PAKMORA_CODEC_RLE_H

#include <cstdint>

namespace pakmora {

// Encodes pixel_count pixels read from the start of g_scratch_buffer into
// output, writing at most capacity bytes.  Packets are written whole: the
// encoder stops before the first packet that does not fit.
// Returns the bytes written (the whole stream when it fits; 0 for 0 pixels
// or when not even the first packet fits).  Returns 0 without reading when
// pixel_size is outside 1..4 or pixel_count * pixel_size exceeds the
// scratch buffer.
int32_t rle_encode(uint8_t *output, uint32_t pixel_count, uint32_t capacity, int pixel_size);

// As rle_encode; *pixels_encoded (when not null) receives the pixels the
// written packets cover, so a caller can tell a stream cut by the capacity.
int32_t rle_encode_count(uint8_t *output, uint32_t pixel_count, uint32_t capacity, int pixel_size,
                         uint32_t *pixels_encoded);

// Decodes the source_length bytes at source into destination, writing at
// most pixel_budget pixels (pixel_budget * pixel_size bytes).  Never reads
// past source_length: a literal cut short yields the whole pixels it still
// holds, a run without its whole pixel yields nothing.  A packet crossing the
// budget is shortened and decoding ends there.  Nothing is read for a
// source_length <= 0, nothing written for a budget <= 0 or pixel_size < 1.
// Returns the pixels written.
int32_t rle_decode_count(const uint8_t *source, int32_t source_length, uint8_t *destination,
                         int32_t pixel_budget, int pixel_size);

// As rle_encode_count, reading the pixels at `pixels` (pixel_count *
// pixel_size bytes, at most the scratch buffer's size) instead of the
// scratch buffer, so that threads with buffers of their own can encode.
int32_t rle_encode_from(const uint8_t *pixels, uint8_t *output, uint32_t pixel_count,
                        uint32_t capacity, int pixel_size, uint32_t *pixels_encoded);

// rle_decode_count without its result.
void rle_decode(const uint8_t *source, int32_t source_length, uint8_t *destination,
                int32_t pixel_budget, int pixel_size);

// Writes count copies of the pixel_size bytes at pixel to destination
// (count * pixel_size bytes); nothing for count <= 0 or pixel_size < 1.
// Longer runs of 2- to 4-byte pixels go out as 48-byte stores of a pattern
// of whole pixels, at any alignment; the bytes are those of one pixel after
// the other.
void rle_fill(uint8_t *destination, const uint8_t *pixel, int32_t count, int pixel_size);

}  // namespace pakmora

#endif
