// SPDX-License-Identifier: MIT
// Reading the builder's inputs: PNG files (libpng) and JPEG files
// (libjpeg-turbo), as 8-bit RGBA, and the facts of a JPEG file that a JPEG
// block stores.
//
// Every reader first learns the picture's size from its header alone, so a
// caller can refuse a picture too large for a pack before any pixel is
// decoded.  No reader aborts or exits on a broken file: each returns false
// with a one-line reason.
#ifndef PAKMORA_BUILDER_IMAGE_READER_H
#define PAKMORA_BUILDER_IMAGE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pakmora_builder {

enum class ImageKind { kPng, kJpeg, kOther };

// The kind told by the file's first bytes (PNG signature, JPEG SOI), not by
// its name.
ImageKind image_kind(const std::vector<uint8_t> &bytes);

// The picture's width and height from its header; a JPEG file is checked
// whole (check_jpeg), since only such files become JPEG blocks.  Returns
// false with error set for a file that is not of kind, is cut short before
// its size, or (JPEG) fails the check.  Calls the library: whoever links it
// links libpakmora too.
bool image_size(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                uint32_t &height, std::string &error);

// The width and height of a PNG file from its header chunk.  Returns false
// with error set for a file cut short before it or a size of 0.
bool png_size(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
              std::string &error);

// The width and height of a JPEG file from its frame header, as libjpeg
// reads it (for decoding; check_jpeg is the check for a JPEG block).
bool jpeg_size(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
               std::string &error);

// Decodes a whole PNG or JPEG file into 8-bit RGBA (rows top to bottom, 4 *
// width * height bytes; a JPEG is opaque).  Palette, grey, 16-bit and
// transparency are converted.  Returns false with error set and rgba
// cleared for a broken file.
bool decode_image(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                  uint32_t &height, std::vector<uint8_t> &rgba, std::string &error);

// Storage that grows and is never cleared, for bytes about to be written
// over: a worker decoding many pictures allocates (and faults in) it once.
struct ScratchBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  // At least n bytes, their values unspecified; null when memory is short.
  uint8_t *get(size_t n);
};

// decode_image into scratch storage: the pixels at rgba.data, 4 * width *
// height bytes.  The same pixels and errors as decode_image.
bool decode_image_into(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                       uint32_t &height, ScratchBytes &rgba, std::string &error);

// The byte orders a PNG decodes to straight, with no pass of its own.
enum class PngOrder { kRgba, kBgra, kArgb, kAbgr };

// Decodes a PNG file of width x height pixels into out (4 * width * height
// bytes) in order: the pixels of decode_image, their bytes reordered.
// Returns false with error set as decode_image sets it, or "its size
// changed" when the file's size is not width x height.
bool decode_png_as(const std::vector<uint8_t> &bytes, PngOrder order, uint32_t width,
                   uint32_t height, uint8_t *out, std::string &error);

// Checks, with the library's JPEG marker reader, that bytes hold a JPEG
// file a device's baseline decoder can take as a JPEG block: whole and well
// formed from SOI to EOI, one baseline frame giving its size.  Returns false
// with error set otherwise.  (Calls the library: whoever links this links
// libpakmora too.)
bool check_jpeg(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
                std::string &error);

// Reads a whole file.  Returns false with error set ("cannot read PATH: ...").
bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

// Reads at most limit bytes of a file into bytes (resized to what was read;
// its storage is reused, so a caller reading many files allocates once).
// Same errors as read_file.
bool read_file_into(const std::string &path, std::vector<uint8_t> &bytes, std::string &error,
                    size_t limit = SIZE_MAX);

}  // namespace pakmora_builder

#endif
