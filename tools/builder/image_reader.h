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

#include <cstdint>
#include <string>
#include <vector>

namespace pakmora_builder {

enum class ImageKind { kPng, kJpeg, kOther };

// The kind told by the file's first bytes (PNG signature, JPEG SOI), not by
// its name.
ImageKind image_kind(const std::vector<uint8_t> &bytes);

// The picture's width and height from its header.  Returns false with error
// set for a file that is not of kind or is cut short before its size.
bool image_size(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                uint32_t &height, std::string &error);

// Decodes a whole PNG or JPEG file into 8-bit RGBA (rows top to bottom, 4 *
// width * height bytes; a JPEG is opaque).  Palette, grey, 16-bit and
// transparency are converted.  Returns false with error set and rgba
// cleared for a broken file.
bool decode_image(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                  uint32_t &height, std::vector<uint8_t> &rgba, std::string &error);

// Checks that bytes hold a JPEG file that a device decoder can take as a
// JPEG block: it starts with SOI, its markers are well formed up to the
// first SOS, it has a baseline or progressive frame header giving its size,
// and it ends with EOI.  Returns false with error set otherwise.
bool check_jpeg(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
                std::string &error);

// Reads a whole file.  Returns false with error set ("cannot read PATH: ...").
bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

}  // namespace pakmora_builder

#endif
