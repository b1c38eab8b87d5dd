/*
 * Turns the user's layout choices into rules and pack pixels into 8-bit RGBA. parse_show checks
 * the text and adds rules to the caller's ShowMap, layout_for picks a layout by type code and
 * pixel size, and pixels_to_rgba converts with it. The name, size and channel lookups share one
 * constant table, and no state is kept between calls.
 */
#include "pixel_layout.h"

#include <cstdlib>

#include "pack_source.h"
#include "pakmora.h"

namespace pakmora_cli {

namespace {

struct LayoutInfo {
  PixelLayout layout;
  const char *name;
  uint32_t bytes;
  uint32_t channels;
};

// A new PixelLayout needs a row here and a case in pixels_to_rgba. a8 has 1 byte but 2 channels,
// since it is shown as black plus alpha. Keep gray8 first, because info() falls back to the first
// row.
const LayoutInfo kLayouts[] = {
    {PixelLayout::kGray8, "gray8", 1, 1},       {PixelLayout::kA8, "a8", 1, 2},
    {PixelLayout::kRgb565, "rgb565", 2, 3},     {PixelLayout::kBgr565, "bgr565", 2, 3},
    {PixelLayout::kRgb888, "rgb888", 3, 3},     {PixelLayout::kBgr888, "bgr888", 3, 3},
    {PixelLayout::kArgb8888, "argb8888", 4, 4}, {PixelLayout::kRgba8888, "rgba8888", 4, 4},
    {PixelLayout::kBgra8888, "bgra8888", 4, 4}, {PixelLayout::kAbgr8888, "abgr8888", 4, 4},
};

const LayoutInfo &info(PixelLayout layout) {
  for (const LayoutInfo &i : kLayouts)
    if (i.layout == layout) return i;
  return kLayouts[0];
}

// v must be at most 31 here and 63 in widen6. For example, 16 gives 128 | 4 = 132 here, and 32
// gives 128 | 2 = 130 there; the shift alone would take 31 only to 248.
inline uint8_t widen5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
inline uint8_t widen6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

constexpr uint8_t kTypeJpegBlock = 38;

}  // namespace

const char *layout_name(PixelLayout layout) { return info(layout).name; }

bool layout_from_name(const std::string &name, PixelLayout &layout) {
  for (const LayoutInfo &i : kLayouts)
    if (name == i.name) return layout = i.layout, true;
  return false;
}

std::string layout_names() {
  std::string s;
  for (const LayoutInfo &i : kLayouts) s += (s.empty() ? "" : ", ") + std::string(i.name);
  return s;
}

uint32_t layout_bytes(PixelLayout layout) { return info(layout).bytes; }

uint32_t layout_channels(PixelLayout layout) { return info(layout).channels; }

PixelLayout default_layout(uint32_t bytes_per_pixel) {
  switch (bytes_per_pixel) {
    case 2: return PixelLayout::kRgb565;
    case 3: return PixelLayout::kRgb888;
    case 4: return PixelLayout::kRgba8888;
  }
  return PixelLayout::kGray8;
}

// The two buffers must not overlap: the steps differ for smaller pixels, and the swapped orders
// read source bytes after the first output bytes are written.
void pixels_to_rgba(const uint8_t *s, size_t count, PixelLayout layout, uint8_t *d) {
  const uint32_t step = layout_bytes(layout);
  for (size_t i = 0; i < count; ++i, s += step, d += 4) {
    // Bytes 00 F8 give the word 0xF800, which rgb565 shows as 255, 0, 0 and bgr565 as 0, 0, 255.
    // The word has 16 bits, so w >> 11 needs no mask.
    uint32_t w = step == 2 ? get_u16(s) : 0;
    switch (layout) {
      case PixelLayout::kGray8: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
      case PixelLayout::kA8: d[0] = d[1] = d[2] = 0, d[3] = s[0]; break;
      case PixelLayout::kRgb565:
        d[0] = widen5(w >> 11), d[1] = widen6((w >> 5) & 63), d[2] = widen5(w & 31), d[3] = 255;
        break;
      case PixelLayout::kBgr565:
        d[0] = widen5(w & 31), d[1] = widen6((w >> 5) & 63), d[2] = widen5(w >> 11), d[3] = 255;
        break;
      case PixelLayout::kRgb888: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; break;
      case PixelLayout::kBgr888: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255; break;
      case PixelLayout::kArgb8888: d[0] = s[1], d[1] = s[2], d[2] = s[3], d[3] = s[0]; break;
      case PixelLayout::kRgba8888: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3]; break;
      case PixelLayout::kBgra8888: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3]; break;
      case PixelLayout::kAbgr8888: d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0]; break;
    }
  }
}

bool parse_show(const std::string &text, ShowMap &map, std::string &error) {
  // Rules gather in a copy, so an error in a later item does not leave the earlier ones in map.
  // Starting from map's rules lets the duplicate check cover earlier options too.
  ShowMap added = map;
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    // In "1=rgb565,30=gray8" the first item ends at 8 and the next starts at 9; with no further
    // comma, end becomes the size, 17, and the loop stops after that item. A trailing comma leaves
    // an empty last item, which is refused.
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    if (item.empty()) return error = "--show: an empty item in '" + text + "'", false;
    if (eq == std::string::npos) return error = "--show: '" + item + "' is not TYPE=LAYOUT", false;
    const std::string code = item.substr(0, eq), name = item.substr(eq + 1);
    // Digits only: strtoul would take signs, spaces and hex prefixes.
    bool digits = !code.empty() && code.size() <= 3;
    for (char c : code) digits = digits && c >= '0' && c <= '9';
    // 256 marks text that is not a number, so one range check refuses both cases. Three digits
    // cannot overflow, and "011" is read as decimal 11.
    const unsigned long type = digits ? std::strtoul(code.c_str(), nullptr, 10) : 256;
    if (type > 255) return error = "--show: '" + code + "' is no type code (0 to 255)", false;
    if (type == kTypeJpegBlock)
      return error = "--show: type 38 holds JPEG blocks, not pixels", false;
    PixelLayout layout;
    if (!layout_from_name(name, layout))
      return error = "--show: unknown layout '" + name + "' (layouts: " + layout_names() + ")",
             false;
    const uint32_t type_bytes = uint32_t(pakmora_type_bytes_per_pixel(int(type)));
    if (type != kTypeTiled && layout_bytes(layout) != type_bytes)
      return error = "--show: type " + code + " has " + std::to_string(type_bytes) +
                     "-byte pixels, " + name + " has " + std::to_string(layout_bytes(layout)),
             false;
    for (const ShowRule &r : added)
      if (r.type == type) return error = "--show: type " + code + " given twice", false;
    added.push_back(ShowRule{uint8_t(type), layout});
    if (end == text.size()) break;
    start = end + 1;
  }
  map = added;
  return true;
}

PixelLayout layout_for(const ShowMap &map, uint8_t type, uint8_t raw_type,
                       uint32_t bytes_per_pixel) {
  // Types are the outer loop, so a rule for the stored type wins over one for raw_type whatever
  // their order in map. With 1=bgr565,39=rgb565, type 39, raw type 1 and 2 bytes give rgb565; with
  // 3 bytes neither rule fits and the default is rgb888.
  for (uint8_t t : {type, raw_type})
    for (const ShowRule &r : map)
      if (r.type == t && layout_bytes(r.layout) == bytes_per_pixel) return r.layout;
  return default_layout(bytes_per_pixel);
}

}  // namespace pakmora_cli
