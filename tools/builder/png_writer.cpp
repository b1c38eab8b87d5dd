// SPDX-License-Identifier: MIT
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "open_file.h"
#include "pakmora.h"

namespace pakmora_builder {

namespace {

// libpng reports errors by calling back and then longjmp-ing out of the
// write.  The jump must cross no C++ object with a destructor, so the
// jumped-over part below is plain C: every buffer is made by the caller.
struct PngJob {
  std::FILE *file;
  const uint8_t *pixels;
  uint32_t width, height;
  PixelLayout layout;
  uint8_t *rgba_row;  // width * 4 bytes
  uint8_t *out_row;   // width * channels bytes
  char message[160];
  int system_error;  // errno when libpng's write failed, else 0
};

extern "C" void on_png_error(png_structp png, png_const_charp text) {
  PngJob *job = static_cast<PngJob *>(png_get_error_ptr(png));
  job->system_error = errno;  // its default writer's fwrite came short
  std::snprintf(job->message, sizeof job->message, "%s", text ? text : "libpng error");
  png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

int color_type(uint32_t channels) {
  switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
  }
  return PNG_COLOR_TYPE_RGBA;
}

// Keeps the channels the PNG stores of each RGBA pixel.
void pack_row(const uint8_t *rgba, uint32_t width, uint32_t channels, uint8_t *out) {
  for (uint32_t x = 0; x < width; ++x, rgba += 4) {
    switch (channels) {
      case 1: *out++ = rgba[0]; break;
      case 2: *out++ = rgba[0], *out++ = rgba[3]; break;
      case 3: *out++ = rgba[0], *out++ = rgba[1], *out++ = rgba[2]; break;
      default: std::memcpy(out, rgba, 4), out += 4; break;
    }
  }
}

// Returns true when the whole PNG reached job.file.
bool run_png(PngJob &job) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (!png) return std::snprintf(job.message, sizeof job.message, "out of memory"), false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::snprintf(job.message, sizeof job.message, "out of memory"), false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const uint32_t channels = layout_channels(job.layout);
  const size_t row_bytes = size_t(job.width) * layout_bytes(job.layout);
  png_init_io(png, job.file);
  png_set_IHDR(png, info, job.width, job.height, 8, color_type(channels), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  char key_layout[] = "pixel-layout", key_software[] = "Software";
  char software[] = "pakmora " PAKMORA_VERSION;
  png_text text[2];
  std::memset(text, 0, sizeof text);
  text[0].compression = text[1].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = key_layout;
  text[0].text = const_cast<char *>(layout_name(job.layout));
  text[1].key = key_software;
  text[1].text = software;
  png_set_text(png, info, text, 2);
  png_write_info(png, info);
  for (uint32_t y = 0; y < job.height; ++y) {
    pixels_to_rgba(job.pixels + y * row_bytes, job.width, job.layout, job.rgba_row);
    pack_row(job.rgba_row, job.width, channels, job.out_row);
    png_write_row(png, job.out_row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool failed(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool write_png(const std::string &path, const uint8_t *pixels, uint32_t w, uint32_t h,
               PixelLayout layout, std::string *error) {
  if (w == 0 || h == 0) return failed(error, "an empty picture has no PNG");
  // PNG rows are limited to 2^31 - 1 pixels; packs hold 16-bit sides.
  if (w > 0x7fffffff || h > 0x7fffffff) return failed(error, "picture too large for a PNG");
  std::FILE *f = open_file(path, "wb");
  if (!f) return failed(error, std::strerror(errno));
  std::vector<uint8_t> rgba_row(size_t(w) * 4), out_row(size_t(w) * 4);
  PngJob job{f, pixels, w, h, layout, rgba_row.data(), out_row.data(), {0}, 0};
  errno = 0;
  bool ok = run_png(job);
  int system_error = job.system_error;
  if (std::fflush(f) != 0 || std::ferror(f)) {
    if (ok || !system_error) system_error = errno ? errno : EIO;
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    system_error = errno ? errno : EIO;
    ok = false;
  }
  if (ok) return true;
  std::remove(path.c_str());
  // The system's reason when there is one (a full disk), with libpng's text.
  std::string why = system_error ? std::strerror(system_error) : std::string();
  if (job.message[0] && (!system_error || std::strcmp(job.message, "Write Error") != 0))
    why += (why.empty() ? "" : " ") + std::string(why.empty() ? "" : "(libpng: ") + job.message +
           (system_error ? ")" : "");
  return failed(error, why.empty() ? "write failed" : why);
}

}  // namespace pakmora_builder
