// SPDX-License-Identifier: MIT
#include "image_reader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

// After <cstdio>: it uses FILE without including its header.
#include <jpeglib.h>

#include "open_file.h"

namespace pakmora_builder {

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Widened to 32 bits so that png_size can shift the result left by 16: bytes 01 02 give 258.
inline uint32_t get_be16(const uint8_t *p) { return uint32_t(p[0] << 8 | p[1]); }

// libjpeg reports errors through a callback that must not return; it jumps
// back to decode_jpeg, across no C++ object with a destructor.
struct JpegError {
  // Must stay the first member: on_jpeg_error casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void on_jpeg_error(j_common_ptr info) {
  JpegError *e = reinterpret_cast<JpegError *>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Drops the warnings and traces libjpeg would print to stderr; only error_exit ends a decode.
extern "C" void on_jpeg_message(j_common_ptr, int) {}

// With rgba null, reads the header alone and sets *width and *height; else
// decodes into rgba, sized by the caller from them.  Plain C below setjmp:
// rgba is only written through its data pointer.
bool run_jpeg(const uint8_t *bytes, size_t size, uint8_t *rgba, uint32_t *width, uint32_t *height,
              char *message) {
  jpeg_decompress_struct info;
  JpegError err;
  // jpeg_std_error fills in every default handler, so the two replacements have to follow it.
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.emit_message = on_jpeg_message;
  err.message[0] = '\0';
  // Zero on the first pass, 1 when on_jpeg_error jumps back. It has to be armed before the first
  // libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (!rgba) {
    *width = info.image_width, *height = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
  }
  // Set after jpeg_read_header, which picks its own default, and before jpeg_start_decompress,
  // which fixes the output format.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // The caller sized rgba from the header pass, so a different size here would write outside it.
  if (info.output_width != *width || info.output_height != *height) {
    jpeg_destroy_decompress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "its size changed while decoding");
    return false;
  }
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline; at width 100, row 2 starts at byte 800.
    JSAMPROW row = rgba + size_t(info.output_scanline) * *width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

ImageKind image_kind(const std::vector<uint8_t> &b) {
  if (b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0) return ImageKind::kPng;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::kJpeg;
  return ImageKind::kOther;
}

// Reads fixed offsets without libpng: 8 signature bytes, 4 of length, 4 of type, then two 4-byte
// sizes make the 24 required. The signature itself is left to image_kind.
bool png_size(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
              std::string &error) {
  width = height = 0;
  // IHDR is the first chunk: length, "IHDR", width, height (big-endian u32).
  if (bytes.size() < 24 || std::memcmp(&bytes[12], "IHDR", 4) != 0)
    return error = "a PNG file without its header chunk", false;
  const uint32_t w = get_be16(&bytes[16]) << 16 | get_be16(&bytes[18]);
  const uint32_t h = get_be16(&bytes[20]) << 16 | get_be16(&bytes[22]);
  if (w == 0 || h == 0) return error = "a PNG file of no pixels", false;
  width = w, height = h;
  return true;
}

bool jpeg_size(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
               std::string &error) {
  char message[JMSG_LENGTH_MAX] = "";
  width = height = 0;
  if (!run_jpeg(bytes.data(), bytes.size(), nullptr, &width, &height, message))
    return error = std::string("a broken JPEG file: ") + message, false;
  return true;
}

uint8_t *ScratchBytes::get(size_t n) {
  if (n > capacity) {
    data.reset(new (std::nothrow) uint8_t[n]);
    capacity = data ? n : 0;
  }
  return data.get();
}

namespace {

// Decodes into storage that alloc(n) gives (null: out of memory).
template <typename Alloc>
bool decode_to(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width, uint32_t &height,
               Alloc alloc, std::string &error) {
  width = height = 0;
  if (kind == ImageKind::kJpeg) {
    char message[JMSG_LENGTH_MAX] = "";
    bool ok = run_jpeg(bytes.data(), bytes.size(), nullptr, &width, &height, message);
    if (ok && uint64_t(width) * height > (uint64_t(1) << 32))
      return error = "picture too large to decode", false;
    uint8_t *rgba = ok ? alloc(size_t(width) * height * 4) : nullptr;
    if (ok && !rgba) return error = "out of memory for its pixels", false;
    ok = ok && run_jpeg(bytes.data(), bytes.size(), rgba, &width, &height, message);
    if (!ok) return error = std::string("a broken JPEG file: ") + message, false;
    return true;
  }
  if (kind != ImageKind::kPng) return error = "neither a PNG nor a JPEG file", false;
  if (!png_size(bytes, width, height, error)) return false;
  if (uint64_t(width) * height > (uint64_t(1) << 32))
    return error = "picture too large to decode", false;
  // The simplified API catches libpng's errors itself (no longjmp reaches
  // us) and expands palette, grey, tRNS and 16-bit data to RGBA.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return error = std::string("a broken PNG file: ") + image.message, false;
  image.format = PNG_FORMAT_RGBA;
  uint8_t *rgba = alloc(size_t(PNG_IMAGE_SIZE(image)));
  if (!rgba) {
    png_image_free(&image);
    return error = "out of memory for its pixels", false;
  }
  if (!png_image_finish_read(&image, nullptr, rgba, 0, nullptr)) {
    error = std::string("a broken PNG file: ") + image.message;
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

}  // namespace

bool decode_image(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                  uint32_t &height, std::vector<uint8_t> &rgba, std::string &error) {
  rgba.clear();
  const bool ok = decode_to(
      bytes, kind, width, height,
      [&](size_t n) {
        rgba.resize(n);
        return rgba.data();
      },
      error);
  if (!ok) rgba.clear();
  return ok;
}

bool decode_png_as(const std::vector<uint8_t> &bytes, PngOrder order, uint32_t width,
                   uint32_t height, uint8_t *out, std::string &error) {
  static const uint32_t kFormats[] = {PNG_FORMAT_RGBA, PNG_FORMAT_BGRA, PNG_FORMAT_ARGB,
                                      PNG_FORMAT_ABGR};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return error = std::string("a broken PNG file: ") + image.message, false;
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return error = "its size changed", false;
  }
  image.format = kFormats[int(order)];
  if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) {
    error = std::string("a broken PNG file: ") + image.message;
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

bool decode_image_into(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                       uint32_t &height, ScratchBytes &rgba, std::string &error) {
  return decode_to(
      bytes, kind, width, height, [&](size_t n) { return rgba.get(n); }, error);
}

bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
  bytes.clear();
  return read_file_into(path, bytes, error);
}

bool read_file_into(const std::string &path, std::vector<uint8_t> &bytes, std::string &error,
                    size_t limit) {
#ifndef _WIN32
  // open, fstat, read, close: the file's size from the open file, so it
  // comes in one read into storage that is kept; the loop still takes a
  // file that grew meanwhile.
  errno = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path;
    if (errno) error += std::string(": ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {  // a folder opens and claims any size
    ::close(fd);
    return error = path + " is a folder", false;
  }
  // The file's size known: one read of it all and one into the byte past it
  // (its end, or a file that grew: read on in 64 KiB steps).  The storage
  // grows to what is read and no further: growing it clears it first.
  constexpr size_t kStep = 64 * 1024;
  size_t want = known && S_ISREG(st.st_mode) && st.st_size > 0 ? std::min(size_t(st.st_size), limit)
                : limit > kStep                                ? 0
                                                               : limit;
  size_t got = 0;
  int why = 0;
  while (got < limit) {
    if (bytes.size() < got + want + 1) bytes.resize(got + want + 1);  // +1: sees the end
    const size_t room = std::min(bytes.size(), limit) - got;
    const ssize_t n = ::read(fd, bytes.data() + got, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = errno ? errno : EIO;
    if (n <= 0) break;
    got += size_t(n);
    want = got == bytes.size() ? kStep : 0;
  }
  ::close(fd);
  bytes.resize(got);
  if (why == EISDIR) return error = path + " is a folder", false;
  if (why) return error = "cannot read " + path, false;
  return true;
#else
  std::error_code ec;
  // A folder opens and claims any size: say what it is before reading.
  if (std::filesystem::is_directory(utf8_path(path), ec))
    return error = path + " is a folder", false;
  errno = 0;
  std::FILE *f = open_file(path, "rb");
  if (!f) {
    error = "cannot read " + path;
    if (errno) error += std::string(": ") + std::strerror(errno);
    return false;
  }
  // The size first, so the file comes in one read into storage that is
  // kept; the loop below still takes a file that grew meanwhile.
  // (A short head needs no size: it is one read either way.)
  size_t want = limit;
  if (limit > 64 * 1024) {
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    want = size > 0 ? std::min(size_t(size), limit) : 0;
  }
  size_t got = 0;
  bool bad = false;
  while (true) {
    if (bytes.size() < got + want + 1) bytes.resize(got + want + 1);  // +1: sees the end
    const size_t room = std::min(bytes.size(), limit) - got;
    const size_t n = room ? std::fread(bytes.data() + got, 1, room, f) : 0;
    got += n;
    if (n < room || got >= limit) {
      bad = std::ferror(f) != 0;
      break;
    }
    want = std::max<size_t>(want, 64 * 1024);
  }
  const int why = bad ? errno : 0;
  std::fclose(f);
  bytes.resize(got);
  if (why == EISDIR) return error = path + " is a folder", false;
  if (bad) return error = "cannot read " + path, false;
  return true;
#endif
}

}  // namespace pakmora_builder
