// SPDX-License-Identifier: MIT
#include "pixel_layout.h"

#include <cstdlib>
#include <cstring>

#include "pakmora_format.h"

namespace pakmora_builder {

namespace {

// The table of layouts: name, bytes per pixel, the channels a PNG keeps, and
// the bits of the colour channels (0: 8-bit channels, nothing to dither).
struct LayoutInfo {
  PixelLayout layout;
  const char *name;
  uint32_t bytes;
  uint32_t channels;
  // True where colours are narrowed to 5, 6 and 5 bits before store, rgb565a8 included, whose
  // alpha keeps 8 bits. Dithering applies to these layouts alone.
  bool is565;
};

// The order matters at both ends: info falls back to the first row, and kShownLayouts cuts off the
// last. The byte counts must agree with the steps in keep_loop.
const LayoutInfo kLayouts[] = {
    {PixelLayout::kGray8, "gray8", 1, 1, false},
    {PixelLayout::kA8, "a8", 1, 2, false},
    {PixelLayout::kRgb565, "rgb565", 2, 3, true},
    {PixelLayout::kRgb565be, "rgb565be", 2, 3, true},
    {PixelLayout::kBgr565, "bgr565", 2, 3, true},
    {PixelLayout::kRgb565a8, "rgb565a8", 3, 4, true},
    {PixelLayout::kRgb888, "rgb888", 3, 3, false},
    {PixelLayout::kBgr888, "bgr888", 3, 3, false},
    {PixelLayout::kArgb8888, "argb8888", 4, 4, false},
    {PixelLayout::kRgba8888, "rgba8888", 4, 4, false},
    {PixelLayout::kBgra8888, "bgra8888", 4, 4, false},
    {PixelLayout::kAbgr8888, "abgr8888", 4, 4, false},
    {PixelLayout::kI8, "i8", 1, 1, false},  // last: not a layout to show (see the header)
};
// 13 rows less i8 make 12 layouts that layout_from_name and layout_names go through.
constexpr size_t kShownLayouts = sizeof kLayouts / sizeof kLayouts[0] - 1;

// Gives a reference into the static table, so it stays valid; a value with no row gets the gray8
// row.
const LayoutInfo &info(PixelLayout layout) {
  for (const LayoutInfo &i : kLayouts)
    if (i.layout == layout) return i;
  return kLayouts[0];
}

// Repeats the top bits in the low ones so that the ends of the range are met: 31 gives 248 | 7 =
// 255, 0 stays 0, and 16 gives 128 | 4 = 132.
inline uint8_t widen5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
inline uint8_t widen6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

// Built from bytes, so neither the alignment of p nor the machine's byte order matters.
inline uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// Indexed by the enum's value and cast back from the index, so these names and the dither names
// must stay in the order of their enums.
const char *const kAlphaNames[] = {"keep", "flatten", "premultiply"};
const char *const kDitherNames[] = {"none", "bayer4", "bayer8", "diffusion"};

// Bayer matrices, values 0 .. n*n - 1.
const uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
uint8_t bayer8(uint32_t x, uint32_t y) {
  // The 8x8 matrix from the 4x4 one: 4 * M4 + the 2x2 pattern 0 2 / 3 1.
  static const uint8_t k2[2][2] = {{0, 2}, {3, 1}};
  // For x = 5, y = 0 this is 4 * 8 + 2 = 34; the largest value is 4 * 15 + 3 = 63.
  return uint8_t(4 * kBayer4[y % 4][x % 4] + k2[(y / 4) % 2][(x / 4) % 2]);
}

// Narrows an 8-bit value to max (31 or 63) with the offset t in 0..254
// (127: nearest).
inline uint32_t narrow(uint32_t v, uint32_t max, uint32_t t) { return (v * max + t) / 255; }

// Writes one pixel of layout from 8-bit r, g, b, a, or, for a 565 layout,
// from the narrowed r5, g6, b5 in r, g, b.
void store(PixelLayout layout, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint8_t *d) {
  switch (layout) {
    case PixelLayout::kGray8:
    case PixelLayout::kI8:  // never stored from colours: the builder indexes them
      // The weights add up to 256, so white gives exactly 255 after the shift and the result
      // cannot overflow a byte.
      d[0] = uint8_t((77 * r + 150 * g + 29 * b) >> 8);
      break;
    case PixelLayout::kA8: d[0] = uint8_t(a); break;
    case PixelLayout::kRgb565:
    case PixelLayout::kRgb565a8: {
      // r and b must be at most 31 and g at most 63 here, or they would spill into the
      // neighbouring field. Pure red is 0xF800, stored low byte first as 00 F8.
      const uint32_t w = (r << 11) | (g << 5) | b;
      d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
      if (layout == PixelLayout::kRgb565a8) d[2] = uint8_t(a);
      break;
    }
    case PixelLayout::kRgb565be: {
      const uint32_t w = (r << 11) | (g << 5) | b;
      // The same word with the high byte first: pure red is stored as F8 00.
      d[0] = uint8_t(w >> 8), d[1] = uint8_t(w);
      break;
    }
    case PixelLayout::kBgr565: {
      // Only the places of red and blue change; the bytes are still low first.
      const uint32_t w = (b << 11) | (g << 5) | r;
      d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
      break;
    }
    case PixelLayout::kRgb888: d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b); break;
    case PixelLayout::kBgr888: d[0] = uint8_t(b), d[1] = uint8_t(g), d[2] = uint8_t(r); break;
    case PixelLayout::kArgb8888:
      d[0] = uint8_t(a), d[1] = uint8_t(r), d[2] = uint8_t(g), d[3] = uint8_t(b);
      break;
    case PixelLayout::kRgba8888:
      d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b), d[3] = uint8_t(a);
      break;
    case PixelLayout::kBgra8888:
      d[0] = uint8_t(b), d[1] = uint8_t(g), d[2] = uint8_t(r), d[3] = uint8_t(a);
      break;
    case PixelLayout::kAbgr8888:
      d[0] = uint8_t(a), d[1] = uint8_t(b), d[2] = uint8_t(g), d[3] = uint8_t(r);
      break;
  }
}

// The pixel after the alpha treatment.
void treat_alpha(const uint8_t *s, const ConvertOptions &o, uint32_t c[4]) {
  const uint32_t a = s[3];
  for (int k = 0; k < 3; ++k) {
    switch (o.alpha) {
      // The 127 rounds to nearest. A value of 200 with alpha 128 over a background of 255 gives
      // (25600 + 32385 + 127) / 255 = 227.
      case AlphaMode::kFlatten: c[k] = (s[k] * a + o.background[k] * (255 - a) + 127) / 255; break;
      case AlphaMode::kPremultiply: c[k] = (s[k] * a + 127) / 255; break;
      default: c[k] = s[k]; break;  // kKeep
    }
  }
  // A flattened pixel has its background mixed in already, so it becomes opaque; the other modes
  // pass alpha through.
  c[3] = o.alpha == AlphaMode::kFlatten ? 255 : a;
}

// Error diffusion into 565: per channel, errors in 1/16 units carried to the
// right on this row and to three pixels of the next.
void diffuse_565(const uint8_t *rgba, uint32_t w, uint32_t h, PixelLayout layout,
                 const ConvertOptions &o, uint8_t *out) {
  const uint32_t step = info(layout).bytes;
  const uint32_t max[3] = {31, 63, 31};
  // Two rows of errors, each with one spare cell on both sides.
  std::vector<int32_t> rows(size_t(2) * 3 * (w + 2), 0);
  // Each row has w + 2 cells of three channels. Pixel x uses cell x + 1, so the writes to the left
  // of the first pixel and to the right of the last land in spare cells and need no edge tests.
  int32_t *cur = rows.data(), *next = rows.data() + 3 * (size_t(w) + 2);
  for (uint32_t y = 0; y < h; ++y) {
    // After the swap below, next still holds the errors of a row already done, which must not be
    // added again.
    std::memset(next, 0, sizeof(int32_t) * 3 * (size_t(w) + 2));
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      uint32_t c[4];
      treat_alpha(rgba + 4 * i, o, c);
      uint32_t q[3];
      for (int k = 0; k < 3; ++k) {
        const size_t at = 3 * (size_t(x) + 1) + size_t(k);
        // The colour is scaled by 16 to the unit of the errors, so that fractions of a level
        // survive from pixel to pixel.
        int32_t v16 = int32_t(c[k]) * 16 + cur[at];
        // The clamp to 0..4080 keeps the cast below from wrapping and q within its field; the part
        // cut off is not carried on.
        if (v16 < 0) v16 = 0;
        if (v16 > 255 * 16) v16 = 255 * 16;
        // Rounds to nearest on the scaled range. Red 100 without carried error gives v16 = 1600
        // and (49600 + 2032) / 4080 = 12.
        q[k] = (uint32_t(v16) * max[k] + 127 * 16) / (255 * 16);
        const int32_t shown = k == 1 ? widen6(q[k]) : widen5(q[k]);
        // The error is measured against the widened value, the one pixels_to_rgba gives back. Red
        // 100 stored as 12 shows as 99, so e = 1600 - 1584 = 16, and 7, 3, 5 and 1 of it go to the
        // four neighbours.
        const int32_t e = v16 - shown * 16;
        // Divisions of a signed error truncate toward zero in C++: the same
        // on every machine.
        cur[at + 3] += e * 7 / 16;
        next[at - 3] += e * 3 / 16;
        next[at] += e * 5 / 16;
        next[at + 3] += e / 16;
      }
      // Alpha goes in as treated, without dithering; of these layouts only rgb565a8 stores it.
      store(layout, q[0], q[1], q[2], c[3], out + i * step);
    }
    std::swap(cur, next);
  }
}

}  // namespace

const char *layout_name(PixelLayout layout) { return info(layout).name; }

// Finds only layouts that can be shown, so i8 is refused here. On failure layout is left
// untouched, so callers must check the result before reading it.
bool layout_from_name(const std::string &name, PixelLayout &layout) {
  for (size_t i = 0; i < kShownLayouts; ++i)
    if (name == kLayouts[i].name) return layout = kLayouts[i].layout, true;
  return false;
}

// Adds i8 to the names layout_from_name knows; used where a layout may describe palette indices.
bool build_layout_from_name(const std::string &name, PixelLayout &layout) {
  if (name == "i8") return layout = PixelLayout::kI8, true;
  return layout_from_name(name, layout);
}

std::string layout_names() {
  std::string s;
  for (size_t i = 0; i < kShownLayouts; ++i)
    s += (s.empty() ? "" : ", ") + std::string(kLayouts[i].name);
  return s;
}

uint32_t layout_bytes(PixelLayout layout) { return info(layout).bytes; }

uint32_t layout_channels(PixelLayout layout) { return info(layout).channels; }

// Sizes other than 2, 3 and 4, 0 included, all end in gray8.
PixelLayout default_layout(uint32_t bytes_per_pixel) {
  switch (bytes_per_pixel) {
    case 2: return PixelLayout::kRgb565;
    case 3: return PixelLayout::kRgb565a8;
    case 4: return PixelLayout::kBgra8888;
  }
  return PixelLayout::kGray8;
}

void pixels_to_rgba(const uint8_t *s, size_t count, PixelLayout layout, uint8_t *d) {
  const uint32_t step = layout_bytes(layout);
  for (size_t i = 0; i < count; ++i, s += step, d += 4) {
    // The low-byte-first word is read up front for the 2-byte layouts and rgb565a8. For the rest
    // it stays 0, as reading two bytes of a 1-byte pixel could pass the end of the input.
    uint32_t w = step == 2 || layout == PixelLayout::kRgb565a8 ? get_le16(s) : 0;
    switch (layout) {
      case PixelLayout::kGray8:
      // For i8 this shows the bare index as a grey; the palette's colours come from
      // indices_to_rgba.
      case PixelLayout::kI8: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
      // There is no colour to recover, so the pixel is black with the stored alpha.
      case PixelLayout::kA8: d[0] = d[1] = d[2] = 0, d[3] = s[0]; break;
      // Replaces the word read above, which has its bytes the wrong way round for this layout,
      // then shares the unpacking below.
      case PixelLayout::kRgb565be: w = uint32_t(s[0] << 8 | s[1]); /* fall through */
      case PixelLayout::kRgb565:
      case PixelLayout::kRgb565a8:
        d[0] = widen5(w >> 11), d[1] = widen6((w >> 5) & 63), d[2] = widen5(w & 31);
        // The alpha byte follows the 2-byte colour word; the plain 565 layouts have none and come
        // out opaque.
        d[3] = layout == PixelLayout::kRgb565a8 ? s[2] : 255;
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

// Takes a mode that has a name in the table; the index is not checked.
const char *alpha_name(AlphaMode mode) { return kAlphaNames[int(mode)]; }

// The bound of 3 is the length of kAlphaNames and must grow with it, as the 4 in dither_from_name
// must with kDitherNames. An unknown name leaves mode as it was.
bool alpha_from_name(const std::string &name, AlphaMode &mode) {
  for (int i = 0; i < 3; ++i)
    if (name == kAlphaNames[i]) return mode = AlphaMode(i), true;
  return false;
}

const char *dither_name(Dither dither) { return kDitherNames[int(dither)]; }

bool dither_from_name(const std::string &name, Dither &dither) {
  for (int i = 0; i < 4; ++i)
    if (name == kDitherNames[i]) return dither = Dither(i), true;
  return false;
}

namespace {

// The common case, colours kept and no dithering, one loop per layout with
// the layout's store inlined: the same bytes as the general loop below.
template <PixelLayout L>
void keep_loop(const uint8_t *s, size_t count, uint8_t *d) {
  // Known at compile time, so it repeats the byte counts of kLayouts. A new layout not listed here
  // would get a step of 4.
  constexpr uint32_t step =
      L == PixelLayout::kGray8 || L == PixelLayout::kA8                                       ? 1
      : L == PixelLayout::kRgb565 || L == PixelLayout::kRgb565be || L == PixelLayout::kBgr565 ? 2
      : L == PixelLayout::kRgb565a8 || L == PixelLayout::kRgb888 || L == PixelLayout::kBgr888 ? 3
                                                                                              : 4;
  constexpr bool is565 = L == PixelLayout::kRgb565 || L == PixelLayout::kRgb565be ||
                         L == PixelLayout::kBgr565 || L == PixelLayout::kRgb565a8;
  for (size_t i = 0; i < count; ++i, s += 4, d += step) {
    uint32_t r = s[0], g = s[1], b = s[2];
    // An offset of 127 is the rounding the general loop uses without dithering, which keeps both
    // paths equal.
    if (is565) r = narrow(r, 31, 127), g = narrow(g, 63, 127), b = narrow(b, 31, 127);
    store(L, r, g, b, s[3], d);
  }
}

// Turns the run-time layout into the matching template instance. Returns false with nothing
// written for a layout that has no loop here, such as i8, and the caller goes on to the general
// loop.
bool convert_kept(const uint8_t *s, size_t n, PixelLayout layout, uint8_t *d) {
  switch (layout) {
    case PixelLayout::kGray8: keep_loop<PixelLayout::kGray8>(s, n, d); break;
    case PixelLayout::kA8: keep_loop<PixelLayout::kA8>(s, n, d); break;
    case PixelLayout::kRgb565: keep_loop<PixelLayout::kRgb565>(s, n, d); break;
    case PixelLayout::kRgb565be: keep_loop<PixelLayout::kRgb565be>(s, n, d); break;
    case PixelLayout::kBgr565: keep_loop<PixelLayout::kBgr565>(s, n, d); break;
    case PixelLayout::kRgb565a8: keep_loop<PixelLayout::kRgb565a8>(s, n, d); break;
    case PixelLayout::kRgb888: keep_loop<PixelLayout::kRgb888>(s, n, d); break;
    case PixelLayout::kBgr888: keep_loop<PixelLayout::kBgr888>(s, n, d); break;
    case PixelLayout::kArgb8888: keep_loop<PixelLayout::kArgb8888>(s, n, d); break;
    case PixelLayout::kRgba8888: keep_loop<PixelLayout::kRgba8888>(s, n, d); break;
    case PixelLayout::kBgra8888: keep_loop<PixelLayout::kBgra8888>(s, n, d); break;
    case PixelLayout::kAbgr8888: keep_loop<PixelLayout::kAbgr8888>(s, n, d); break;
    default: return false;
  }
  return true;
}

}  // namespace

void rgba_to_pixels(const uint8_t *rgba, uint32_t w, uint32_t h, PixelLayout layout,
                    const ConvertOptions &o, uint8_t *out) {
  const LayoutInfo &li = info(layout);
  // A dither setting does not matter to layouts with 8-bit channels, so they take the fast path
  // whatever it is.
  if (o.alpha == AlphaMode::kKeep && (!li.is565 || o.dither == Dither::kNone) &&
      convert_kept(rgba, size_t(w) * h, layout, out))
    return;
  // Diffusion needs the errors of neighbouring pixels, so it has a loop of its own; the loop below
  // treats each pixel by itself.
  if (li.is565 && o.dither == Dither::kDiffusion) return diffuse_565(rgba, w, h, layout, o, out);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      uint32_t c[4];
      treat_alpha(rgba + 4 * i, o, c);
      if (li.is565) {
        // Ordered dithering moves the rounding point by the matrix value,
        // spread evenly over 0..254; no dither rounds to nearest (127).
        uint32_t t = 127;
        // The 16 matrix values give offsets from 7 to 247. Red 100 is 12.16 steps of 31: (3100 +
        // t) / 255 is 13 once t reaches 215, which the values 13, 14 and 15 do, so 3 cells of 16
        // show 13 and the rest 12.
        if (o.dither == Dither::kBayer4) t = (2 * kBayer4[y % 4][x % 4] + 1) * 255 / 32;
        // The finer matrix gives 64 offsets, from 1 to 253.
        if (o.dither == Dither::kBayer8) t = (2 * bayer8(x, y) + 1) * 255 / 128;
        c[0] = narrow(c[0], 31, t), c[1] = narrow(c[1], 63, t), c[2] = narrow(c[2], 31, t);
      }
      // c holds narrowed values for a 565 layout and 8-bit values otherwise, as store expects.
      store(layout, c[0], c[1], c[2], c[3], out + i * li.bytes);
    }
  }
}

// Checks one rule completely before adding it, so map is unchanged on failure. The text in what
// opens each error message and tells the user where the rule came from.
bool add_show_rule(const std::string &code, const std::string &name, const std::string &what,
                   ShowMap &map, std::string &error) {
  // Digits only: strtoul would take signs, spaces and hex prefixes.
  bool digits = !code.empty() && code.size() <= 3;
  for (char c : code) digits = digits && c >= '0' && c <= '9';
  // 256 stands for text that is not all digits, so the range check below catches it along with
  // numbers such as 300. Three digits at most cannot overflow.
  const unsigned long type = digits ? std::strtoul(code.c_str(), nullptr, 10) : 256;
  if (type > 255) return error = what + "'" + code + "' is no type code (0 to 255)", false;
  if (type == PAKMORA_TYPE_JPEG)
    return error = what + "type 38 holds JPEG blocks, not pixels", false;
  PixelLayout layout;  // i8 too: its pictures are shown in their palette's colours
  if (!build_layout_from_name(name, layout))
    return error = what + "unknown layout '" + name + "' (layouts: " + layout_names() + ")", false;
  const uint32_t type_bytes = uint32_t(pakmora_type_bytes_per_pixel(int(type)));
  // Tiled entries are exempt from the size check; layout_for compares the size when the rule is
  // used.
  if (type != kTypeTiled && layout_bytes(layout) != type_bytes)
    return error = what + "type " + code + " has " + std::to_string(type_bytes) + "-byte pixels, " +
                   name + " has " + std::to_string(layout_bytes(layout)),
           false;
  // One rule per type keeps the lookup from depending on the order in which rules were given.
  for (const ShowRule &r : map)
    if (r.type == type) return error = what + "type " + code + " given twice", false;
  map.push_back(ShowRule{uint8_t(type), layout});
  return true;
}

bool parse_show(const std::string &text, ShowMap &map, std::string &error) {
  // Rules gather in a copy that starts with those already in map, so duplicates of earlier rules
  // are found and a bad item leaves map as it was.
  ShowMap added = map;
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    // Splits at the first equals sign; a second one stays in the layout name and makes it unknown.
    const size_t eq = item.find('=');
    // Catches empty text, doubled commas and a trailing comma: after the last comma start equals
    // the text's size, and the item is empty.
    if (item.empty()) return error = "--show: an empty item in '" + text + "'", false;
    if (eq == std::string::npos) return error = "--show: '" + item + "' is not TYPE=LAYOUT", false;
    if (!add_show_rule(item.substr(0, eq), item.substr(eq + 1), "--show: ", added, error))
      return false;
    if (end == text.size()) break;
    start = end + 1;
  }
  map = added;
  return true;
}

PixelLayout layout_for(const ShowMap &map, uint8_t type, uint8_t raw_type,
                       uint32_t bytes_per_pixel) {
  // A rule for type wins over one for raw_type wherever they stand in map. A rule whose layout has
  // another pixel size is skipped, so the default can still apply.
  for (uint8_t t : {type, raw_type})
    for (const ShowRule &r : map)
      if (r.type == t && layout_bytes(r.layout) == bytes_per_pixel) return r.layout;
  return default_layout(bytes_per_pixel);
}

std::vector<std::string> unused_rules(const ShowMap &map, const std::vector<uint8_t> &seen) {
  std::vector<std::string> out;
  for (const ShowRule &r : map) {
    bool used = false;
    // Only the type is compared, so a rule counts as used when its type was seen, even if its
    // pixel size never matched.
    for (uint8_t t : seen) used = used || t == r.type;
    if (!used) out.push_back("type " + std::to_string(r.type) + " (" + layout_name(r.layout) + ")");
  }
  return out;
}

}  // namespace pakmora_builder
