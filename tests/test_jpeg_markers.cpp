// SPDX-License-Identifier: MIT
// The JPEG marker reader on streams libjpeg-turbo writes: what it tells of
// each form a pack's JPEG blocks take, the Exif segment, and streams cut or
// damaged at every segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg_maker.h"
#include "pakmora.h"
#include "pakmora_jpeg.h"

namespace {

using jpeg_maker::Exif;
using jpeg_maker::Options;
using Bytes = std::vector<uint8_t>;

// The reader gets an uninitialised info, so the tests rely on it filling the struct on failure
// too: the cut and damage tests go on to read reason, offsets and counts after a malformed status.
// Leave status null where the info alone matters.
pakmora_jpeg_info inspect(const Bytes &b, int *status = nullptr) {
  pakmora_jpeg_info info;
  const int rc = pakmora_jpeg_inspect(b.data(), b.size(), &info);
  if (status) *status = rc;
  return info;
}

// h and v are the sampling factors of the first component; the frame test expects 1x1 for the
// others. Options not set here keep their defaults, so shape(3, 2, 2) gives the same 4:2:0 form as
// a plain make_jpeg().
Options shape(int components, int h, int v) {
  Options o;
  o.components = components;
  o.h = h;
  o.v = v;
  return o;
}

// Where each segment of a stream starts (its FF), up to and including the
// first SOS; the scans' data is not walked.
struct Segment {
  // Counted from the start of the whole vector, even when the walk began behind a block header, so
  // it can index the bytes directly.
  size_t at;
  uint8_t marker;
  size_t length;  // counting the marker: 2 for SOI, 4 + payload for the rest
};

// The SOI entry is assumed, not checked: from must point at it, which is 0 for a bare stream and 8
// for a block. A length field counts its own two bytes but not the marker, so a three-component
// frame header with length 17 is recorded as 19 bytes. The walk ends quietly at a byte that is not
// FF or when fewer than four bytes remain. SOS is stored before the break, so in a sound stream it
// is the last entry.
std::vector<Segment> segments(const Bytes &s, size_t from = 0) {
  std::vector<Segment> out{{from, 0xD8, 2}};
  size_t p = from + 2;
  while (p + 4 <= s.size() && s[p] == 0xFF) {
    const size_t len = size_t(s[p + 2]) << 8 | s[p + 3];
    out.push_back({p, s[p + 1], 2 + len});
    if (s[p + 1] == 0xDA) break;
    p += 2 + len;
  }
  return out;
}

// nth counts from 0 and goes down only on a matching marker, because && tests the marker first.
// The result refers into segs: with a temporary list, copy the Segment or read its field within
// the same expression. When nothing matches, the test is marked failed but goes on with the first
// entry, the SOI.
const Segment &find(const std::vector<Segment> &segs, uint8_t marker, int nth = 0) {
  for (const Segment &g : segs)
    if (g.marker == marker && nth-- == 0) return g;
  ADD_FAILURE() << "no segment FF " << std::hex << int(marker);
  return segs[0];
}

// ---- What the reader tells of real streams. ----

struct StreamCase {
  const char *label;
  Options options;
  int sof;  // n of SOFn
  int kind;
  const char *sampling;
  int reason;
  int scans;  // 0: more than one
};

Options progressive() {
  Options o;
  o.progressive = true;
  return o;
}
Options arithmetic() {
  Options o;
  o.arithmetic = true;
  return o;
}
// Quality 1 scales the standard tables by 50, so an entry of 16 becomes 800. Without forced
// baseline such values are not clamped to 255 and need 16-bit entries, and libjpeg then announces
// the frame as SOF1 instead of SOF0.
Options sixteen_bit_tables() {
  Options o;
  o.quality = 1;
  o.force_baseline = false;
  return o;
}

// These streams are sound, so the reader must return OK for each row. A reason other than NONE
// here tells why the stream is no device baseline, not that it is broken.
const StreamCase kStreams[] = {
    {"baseline 4:2:0", shape(3, 2, 2), 0, PAKMORA_JPEG_SOF_BASELINE, "4:2:0",
     PAKMORA_JPEG_REASON_NONE, 1},
    {"baseline 4:4:4", shape(3, 1, 1), 0, PAKMORA_JPEG_SOF_BASELINE, "4:4:4",
     PAKMORA_JPEG_REASON_NONE, 1},
    {"baseline 4:2:2", shape(3, 2, 1), 0, PAKMORA_JPEG_SOF_BASELINE, "4:2:2",
     PAKMORA_JPEG_REASON_NONE, 1},
    {"greyscale", shape(1, 1, 1), 0, PAKMORA_JPEG_SOF_BASELINE, "4:0:0", PAKMORA_JPEG_REASON_NONE,
     1},
    {"baseline 4:4:0", shape(3, 1, 2), 0, PAKMORA_JPEG_SOF_BASELINE, "4:4:0",
     PAKMORA_JPEG_REASON_SAMPLING, 1},
    {"baseline 4:1:1", shape(3, 4, 1), 0, PAKMORA_JPEG_SOF_BASELINE, "4:1:1",
     PAKMORA_JPEG_REASON_SAMPLING, 1},
    {"CMYK", shape(4, 1, 1), 0, PAKMORA_JPEG_SOF_BASELINE, "4:4:4:4",
     PAKMORA_JPEG_REASON_COMPONENTS, 1},
    {"progressive", progressive(), 2, PAKMORA_JPEG_SOF_PROGRESSIVE, "4:2:0",
     PAKMORA_JPEG_REASON_PROGRESSIVE, 0},
    {"arithmetic", arithmetic(), 9, PAKMORA_JPEG_SOF_EXTENDED, "4:2:0",
     PAKMORA_JPEG_REASON_ARITHMETIC, 1},
    {"16-bit tables", sixteen_bit_tables(), 1, PAKMORA_JPEG_SOF_EXTENDED, "4:2:0",
     PAKMORA_JPEG_REASON_EXTENDED, 1},
};

// Each stream is read twice, first inside a block and then bare, and both readings must agree
// apart from the offsets and the block fields.
TEST(JpegMarkers, TellsTheFramesTablesAndScansOfRealStreams) {
  for (const StreamCase &c : kStreams) {
    SCOPED_TRACE(c.label);
    const Bytes stream = jpeg_maker::make_jpeg(c.options);
    // The block header is eight bytes: the letters JPEG, then width and height as 16-bit
    // little-endian numbers, here 24 0 16 0. That is why the stream is expected at offset 8.
    const Bytes block = jpeg_maker::jpeg_block(stream, 24, 16);
    int rc = 1;
    const pakmora_jpeg_info info = inspect(block, &rc);
    EXPECT_EQ(rc, PAKMORA_OK);
    EXPECT_EQ(info.block, 1);
    EXPECT_EQ(info.block_width, 24u);
    EXPECT_EQ(info.block_height, 16u);
    EXPECT_EQ(info.stream, 1);
    EXPECT_EQ(info.stream_offset, 8u);
    EXPECT_EQ(info.stream_end, block.size());
    EXPECT_EQ(info.trailing, 0u);
    EXPECT_EQ(info.sof, c.sof);
    // SOF1 and SOF9 share the extended kind; arithmetic coding is told apart by its own flag,
    // checked next.
    EXPECT_EQ(info.sof_kind, c.kind);
    EXPECT_EQ(info.arithmetic, c.options.arithmetic ? 1 : 0);
    EXPECT_EQ(info.precision, 8);
    EXPECT_EQ(info.width, 24u);
    EXPECT_EQ(info.height, 16u);
    EXPECT_EQ(info.component_count, c.options.components);
    EXPECT_STREQ(info.sampling, c.sampling);
    EXPECT_EQ(info.reason, c.reason);
    EXPECT_STREQ(info.reason_text, pakmora_jpeg_reason_text(c.reason));
    EXPECT_EQ(info.device_baseline, c.reason == PAKMORA_JPEG_REASON_NONE ? 1 : 0);
    // The number of scans in a progressive stream is the encoder's choice, so the test asks only
    // for more than one.
    if (c.scans) {
      EXPECT_EQ(info.scan_count, c.scans);
    } else {
      EXPECT_GT(info.scan_count, 1);
    }
    EXPECT_EQ(info.exif, PAKMORA_JPEG_EXIF_NONE);

    // Components as libjpeg numbers them, the first with the asked factors,
    // luma on quantisation table 0 and chroma on 1, all coded.
    for (int k = 0; k < c.options.components; ++k) {
      SCOPED_TRACE(k);
      const pakmora_jpeg_component &comp = info.components[k];
      EXPECT_EQ(comp.h, k == 0 ? c.options.h : 1);
      EXPECT_EQ(comp.v, k == 0 ? c.options.v : 1);
      EXPECT_EQ(comp.in_scan, 1);
      // Only three-component streams have a chroma table. The four CMYK components and the single
      // grey one use table 0, which is also why one quantisation table is expected for them below.
      EXPECT_EQ(comp.quant, c.options.components == 3 && k > 0 ? 1 : 0);
    }
    // Tables: every quantisation table the components use is defined, and
    // (Huffman-coded streams) each Huffman table holds a code for at least
    // one symbol and no more than 256.
    for (int k = 0; k < info.quant_count; ++k)
      EXPECT_EQ(info.quant[k].precision, c.options.force_baseline ? 8 : 16);
    EXPECT_EQ(info.quant_count, c.options.components == 3 ? 2 : 1);
    if (c.options.arithmetic) {
      EXPECT_EQ(info.huffman_count, 0);
    } else {
      // Three components need a DC and an AC table for luma and another pair for chroma, the other
      // forms one pair. This is a lower bound because a progressive stream may define further
      // tables between its scans.
      EXPECT_GE(info.huffman_count, c.options.components == 3 ? 4 : 2);
      // The second bound keeps the index inside the info's array should the count be larger than
      // what it can hold.
      for (int k = 0; k < info.huffman_count && k < PAKMORA_JPEG_MAX_HUFFMAN; ++k) {
        unsigned sum = 0;
        for (uint8_t n : info.huffman[k].counts) sum += n;
        EXPECT_EQ(info.huffman[k].total, sum);
        EXPECT_GT(sum, 0u);
        EXPECT_LE(info.huffman[k].table_class, 1);
      }
    }
    // The scans' data lies between the first SOS and EOI.
    const size_t sos = find(segments(block, 8), 0xDA).at;
    EXPECT_GT(info.scan_bytes, 0u);
    EXPECT_LE(info.scan_bytes, info.scan_bytes_total);
    // The range from the first SOS to the end also holds the SOS header and EOI, so the scan data
    // must be strictly smaller.
    EXPECT_LT(info.scan_bytes_total, block.size() - sos);
    if (c.scans == 1) {
      // With a single scan the data size is exact: everything after the SOS segment up to the two
      // bytes of EOI. In a block of 1000 bytes with a 14-byte SOS at 600, that is 1000 - 2 - 614 =
      // 384.
      EXPECT_EQ(info.scan_bytes, block.size() - 2 - (sos + find(segments(block, 8), 0xDA).length));
      EXPECT_EQ(info.spectral_start, 0);
      EXPECT_EQ(info.spectral_end, 63);
    }

    // The bare stream tells the same, without a block header.
    const pakmora_jpeg_info bare = inspect(stream, &rc);
    EXPECT_EQ(rc, PAKMORA_OK);
    EXPECT_EQ(bare.block, 0);
    EXPECT_EQ(bare.stream_offset, 0u);
    EXPECT_EQ(bare.stream_end, stream.size());
    EXPECT_EQ(bare.reason, info.reason);
    EXPECT_EQ(bare.scan_bytes_total, info.scan_bytes_total);
  }
}

// The block header claims 640 x 480 around a 24 x 16 stream. Both sizes must be reported as found,
// and the disagreement alone must not cost the stream its device baseline.
TEST(JpegMarkers, BlockHeaderSizeIsToldApartFromTheFrame) {
  const Bytes block = jpeg_maker::jpeg_block(jpeg_maker::make_jpeg(), 640, 480);
  const pakmora_jpeg_info info = inspect(block);
  EXPECT_EQ(info.block_width, 640u);
  EXPECT_EQ(info.block_height, 480u);
  EXPECT_EQ(info.width, 24u);
  EXPECT_EQ(info.height, 16u);
  EXPECT_EQ(info.device_baseline, 1);  // the stream itself is fine
}

TEST(JpegMarkers, CountsRestartMarkersInOrder) {
  // 24 x 16 in 4:2:0 is 2 x 1 MCUs of 16 x 16; 4:4:4 is 3 x 2 of 8 x 8.
  const struct {
    int h, v, interval;
    // A marker stands between intervals and none after the last, so the number is the MCU count
    // divided by the interval, rounded up, less one: 6 MCUs every 2 make 3 intervals and 2
    // markers, while 6 every 6 make none.
    unsigned markers;
  } cases[] = {{2, 2, 1, 1}, {1, 1, 1, 5}, {1, 1, 2, 2}, {1, 1, 6, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "x" << c.v << " every " << c.interval);
    Options o = shape(3, c.h, c.v);
    o.restart_interval = c.interval;
    int rc = 1;
    const pakmora_jpeg_info info = inspect(jpeg_maker::make_jpeg(o), &rc);
    EXPECT_EQ(rc, PAKMORA_OK);
    // The interval comes from its own segment and is reported even when the scan is too short to
    // hold a marker, as in the last case.
    EXPECT_EQ(info.restart_interval, unsigned(c.interval));
    EXPECT_EQ(info.restart_markers, c.markers);
    EXPECT_EQ(info.device_baseline, 1);
  }
}

// Two byte orders, ten orientations and both thumbnail settings make 40 streams.
TEST(JpegMarkers, ReadsExifOrientationAndThumbnailInBothByteOrders) {
  for (bool big : {false, true})
    for (int orientation = 0; orientation <= 9; ++orientation)
      for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " orientation " << orientation
                                        << (thumbnail ? " thumbnail" : ""));
        Options o;
        o.exif = true;
        o.exif_fields.orientation = orientation;
        o.exif_fields.big_endian = big;
        o.exif_fields.thumbnail = thumbnail;
        int rc = 1;
        const pakmora_jpeg_info info = inspect(jpeg_maker::make_jpeg(o), &rc);
        EXPECT_EQ(rc, PAKMORA_OK);
        // An orientation out of range does not count as damage: with 9 the segment is still read,
        // and its byte order and thumbnail are still reported.
        EXPECT_EQ(info.exif, PAKMORA_JPEG_EXIF_READ);
        EXPECT_EQ(info.exif_big_endian, big ? 1 : 0);
        // 9 is no orientation: it is not given.
        EXPECT_EQ(info.orientation, orientation <= 8 ? orientation : 0);
        EXPECT_EQ(info.thumbnail, thumbnail ? 1 : 0);
        EXPECT_EQ(info.device_baseline, 1);
      }
}

// Patches the TIFF data of the Exif segment of a stream made with an
// orientation and a thumbnail; tiff offsets are as in the segment builder.
TEST(JpegMarkers, DamagedExifIsToldAndLeavesThePictureAlone) {
  Options o;
  o.exif = true;
  o.exif_fields = Exif{6, false, true};
  const Bytes good = jpeg_maker::make_jpeg(o);
  // Four bytes of marker and length and the six bytes of "Exif" with its two zeros come before the
  // TIFF data. The offsets in the table below count from this point.
  const size_t tiff = find(segments(good), 0xE1).at + 4 + 6;
  struct Damage {
    const char *label;
    size_t offset;  // within the TIFF data
    std::vector<uint8_t> bytes;
    // What was read before the damage is kept: a fault in IFD1 leaves the 6 taken from IFD0, while
    // a fault in the header or in IFD0's entry count gives 0.
    int orientation;  // still read
  };
  // The sums follow the layout. IFD0 starts at 8 with a 2-byte count and two 12-byte entries, so
  // its link to IFD1 stands at 8 + 2 + 24 = 34. IFD1 follows at 38; past its count and first
  // entry, the value of its second entry is at 38 + 2 + 12 + 8 = 60. The multi-byte patches are
  // little-endian, like the segment they go into. A change to the Exif builder's layout would
  // shift these offsets.
  const Damage damages[] = {
      {"byte order unknown", 0, {'I', 'M'}, 0},
      {"magic not 42", 2, {43, 0}, 0},
      {"IFD0 beyond the segment", 4, {0xF0, 0xFF, 0, 0}, 0},
      {"IFD0 inside the TIFF header", 4, {4, 0, 0, 0}, 0},
      {"IFD0 entry count beyond", 8, {0xFF, 0x0F}, 0},
      {"IFD1 beyond the segment", 8 + 2 + 24, {0xFF, 0xFF, 0xFF, 0x7F}, 6},
      {"thumbnail beyond the segment", 8 + 2 + 24 + 4 + 2 + 12 + 8, {0xFF, 0xFF, 0, 0}, 6},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.label);
    Bytes s = good;
    // The bytes are overwritten in place, so the segment keeps its length and the reader still
    // finds the segments after it.
    std::memcpy(&s[tiff + d.offset], d.bytes.data(), d.bytes.size());
    int rc = 1;
    const pakmora_jpeg_info info = inspect(s, &rc);
    EXPECT_EQ(rc, PAKMORA_OK);
    EXPECT_EQ(info.exif, PAKMORA_JPEG_EXIF_DAMAGED);
    EXPECT_EQ(info.orientation, d.orientation);
    EXPECT_EQ(info.thumbnail, 0);
    EXPECT_EQ(info.device_baseline, 1);
  }
  // A TIFF header cut to fewer than 8 bytes, in a segment of its own.
  Bytes s = good;
  // The length 12 covers itself (2), the Exif letters and zeros (6) and four TIFF bytes, so the
  // segment is complete as a JPEG segment and only its content is too short.
  const Bytes app1 = {0xFF, 0xE1, 0, 12, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  s.insert(s.begin() + 2, app1.begin(), app1.end());
  const pakmora_jpeg_info info = inspect(s);
  EXPECT_EQ(info.exif, PAKMORA_JPEG_EXIF_DAMAGED);  // the first Exif segment counts
  // The untouched Exif segment with orientation 6 still follows; 0 shows that the reader does not
  // fall back on it.
  EXPECT_EQ(info.orientation, 0);
}

// ---- Streams cut or damaged. ----

TEST(JpegMarkers, EveryCutStreamIsMalformedAndSaysWhere) {
  Options o = shape(3, 2, 2);
  o.restart_interval = 1;
  o.exif = true;
  o.exif_fields.orientation = 3;
  const Bytes block = jpeg_maker::jpeg_block(jpeg_maker::make_jpeg(o), 24, 16);
  const std::vector<Segment> segs = segments(block, 8);
  const Segment &sos = segs.back();
  // The walk stops at the scan header, so the last entry must be SOS; otherwise data below would
  // not point at the first byte of the scan's data.
  ASSERT_EQ(sos.marker, 0xDA);
  const size_t data = sos.at + sos.length;

  // At every segment boundary, and one and three bytes into each segment.
  for (const Segment &g : segs)
    for (size_t into : {size_t(0), size_t(1), size_t(3)}) {
      // The SOI is only two bytes long, so three bytes into it already lies one byte inside the
      // segment after it, at 11.
      const size_t cut = g.at + into;
      SCOPED_TRACE(testing::Message()
                   << "cut at " << cut << " in FF " << std::hex << int(g.marker));
      const Bytes part(block.begin(), block.begin() + long(cut));
      int rc = 0;
      const pakmora_jpeg_info info = inspect(part, &rc);
      EXPECT_EQ(rc, PAKMORA_ERR_MALFORMED);
      EXPECT_EQ(info.device_baseline, 0);
      // The stream starts at 8, so cuts at 8 and 9 leave no whole SOI. From 10 on the SOI is there
      // and the next segment is what breaks off; a cut exactly on a segment boundary counts as
      // that too.
      EXPECT_EQ(info.reason,
                cut < 10 ? PAKMORA_JPEG_REASON_NO_STREAM : PAKMORA_JPEG_REASON_CUT_SEGMENT);
      EXPECT_LE(info.error_offset, cut);
      EXPECT_EQ(info.stream_end, cut);
    }
  // Inside the scan's data, and where EOI should stand.
  for (size_t cut : {data, data + 1, block.size() - 3, block.size() - 2, block.size() - 1}) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    const Bytes part(block.begin(), block.begin() + long(cut));
    int rc = 0;
    const pakmora_jpeg_info info = inspect(part, &rc);
    EXPECT_EQ(rc, PAKMORA_ERR_MALFORMED);
    // This holds from a scan without a single data byte up to a lone FF of the EOI. While the
    // scan's data is still being read, a lost EOI is a cut scan and not NO_EOI.
    EXPECT_EQ(info.reason, PAKMORA_JPEG_REASON_CUT_SCAN);
    EXPECT_EQ(info.scan_count, 1);  // the facts before the cut stay
    EXPECT_EQ(info.orientation, 3);
  }
  // Between two scans of a progressive stream, just after a table segment
  // (a cut where a scan's data ends reads as a cut inside it).
  {
    const Bytes p = jpeg_maker::make_jpeg(progressive());
    const Segment first = find(segments(p), 0xDA);
    size_t cuts = 0;
    // In coded data an FF is followed by a 00 or a restart marker, so FF C4 cannot arise there by
    // chance and marks a table segment between scans. Stopping three bytes early keeps both length
    // bytes readable.
    for (size_t at = first.at + first.length; at + 3 < p.size(); ++at)
      if (p[at] == 0xFF && p[at + 1] == 0xC4) {
        const size_t end = at + 2 + (size_t(p[at + 2]) << 8 | p[at + 3]);
        EXPECT_EQ(inspect(Bytes(p.begin(), p.begin() + long(end))).reason,
                  PAKMORA_JPEG_REASON_NO_EOI)
            << end;
        ++cuts;
      }
    // Guards against an empty pass: if the encoder wrote no table between scans, the loop would
    // have checked nothing.
    EXPECT_GT(cuts, 0u);
  }
  // Every shorter prefix of the block fails, none reads past its end (the
  // sanitizer builds watch that).
  for (size_t n = 0; n < block.size(); ++n) {
    // The prefix is copied into a vector of its own instead of passing a shorter size, so a read
    // beyond n leaves the allocation and does not land unnoticed in the rest of the block.
    const Bytes part(block.begin(), block.begin() + long(n));
    int rc = 0;
    const pakmora_jpeg_info info = inspect(part, &rc);
    ASSERT_EQ(rc, PAKMORA_ERR_MALFORMED) << n;
    ASSERT_LE(info.error_offset, n);
    // This relies on the order of the reason codes: those from NO_STREAM upwards belong to
    // malformed streams, the lower ones to sound streams that are no device baseline.
    ASSERT_GE(info.reason, PAKMORA_JPEG_REASON_NO_STREAM) << n;
  }
}

// One damage, where in the stream, and the reason it gives.
struct DamageCase {
  const char *label;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The stream
  // comes in by value, which lets each row change its own copy and return it.
  Bytes (*apply)(Bytes);
  int status;
  int reason;
};

Bytes baseline() { return jpeg_maker::make_jpeg(); }
Bytes grey() { return jpeg_maker::make_jpeg(shape(1, 1, 1)); }
// At 4:4:4 the 24 x 16 picture has six MCUs, so an interval of 1 gives five restart markers, RST0
// to RST4.
Bytes with_restarts() {
  Options o = shape(3, 1, 1);
  o.restart_interval = 1;
  return jpeg_maker::make_jpeg(o);
}

// offset counts from the segment's FF: the length is at 2 and the payload starts at 4. The bytes
// are overwritten without a bounds check, so the patch must end inside the stream.
Bytes at_segment(Bytes s, uint8_t marker, size_t offset, std::vector<uint8_t> bytes, int nth = 0) {
  const Segment g = find(segments(s), marker, nth);
  std::memcpy(&s[g.at + offset], bytes.data(), bytes.size());
  return s;
}

// The bytes go in as they are, just before the marker's FF, and no length field is adjusted. They
// may be a whole segment, a bare marker or stray bytes.
Bytes insert_before(Bytes s, uint8_t marker, const Bytes &what) {
  const Segment g = find(segments(s), marker);
  s.insert(s.begin() + long(g.at), what.begin(), what.end());
  return s;
}

// The segments of one marker joined into one segment where the first stood,
// as other encoders write their tables.
Bytes join_segments(Bytes s, uint8_t marker) {
  // The list is made once and used from back to front, so erasing a segment leaves the offsets of
  // the earlier ones valid. Each payload is put in front of those already gathered, which restores
  // the original order, and first ends as the offset of the foremost segment.
  const std::vector<Segment> segs = segments(s);
  Bytes joined = {0xFF, marker, 0, 0};
  size_t first = 0;
  for (auto g = segs.rbegin(); g != segs.rend(); ++g) {
    if (g->marker != marker) continue;
    joined.insert(joined.begin() + 4, s.begin() + long(g->at + 4),
                  s.begin() + long(g->at + g->length));
    s.erase(s.begin() + long(g->at), s.begin() + long(g->at + g->length));
    first = g->at;
  }
  // The length leaves out the FF and the marker. The four standard Huffman tables have payloads of
  // 29, 179, 29 and 179 bytes, 416 in all; with the 4-byte head that is 420, so the length is 418,
  // written as 01 A2.
  joined[2] = uint8_t((joined.size() - 2) >> 8);
  joined[3] = uint8_t(joined.size() - 2);
  s.insert(s.begin() + long(first), joined.begin(), joined.end());
  return s;
}

// The first restart marker in the scan's data.
size_t first_restart(const Bytes &s) {
  // The first restart marker of a scan is RST0 (FF D0). A data byte of FF is followed by 00, so
  // this pair cannot be picture data.
  const Segment sos = find(segments(s), 0xDA);
  for (size_t p = sos.at + sos.length; p + 1 < s.size(); ++p)
    if (s[p] == 0xFF && s[p + 1] == 0xD0) return p;
  ADD_FAILURE() << "no restart marker";
  return 0;
}

// Each row makes one change to a sound stream and names the status and reason it must give. A
// label containing "restart" also selects the stream that has restart markers.
const DamageCase kDamages[] = {
    {"no SOI", [](Bytes s) { return s[1] = 0xD9, s; }, PAKMORA_ERR_MALFORMED,
     PAKMORA_JPEG_REASON_NO_STREAM},
    {"segment length 1",
     [](Bytes s) {
       // A length counts its own two bytes, so 2 is the least a segment can state.
       return at_segment(s, 0xDB, 2, {0, 1});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_LENGTH},
    {"segment length past the end",
     [](Bytes s) {
       return at_segment(s, 0xDB, 2, {0xFF, 0xF0});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_CUT_SEGMENT},
    {"a byte between segments", [](Bytes s) { return insert_before(s, 0xC0, {0x00}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_NOT_MARKER},
    {"fill bytes before a marker",
     [](Bytes s) {
       return insert_before(s, 0xC0, {0xFF, 0xFF});
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_NONE},
    {"a restart marker among the segments",
     [](Bytes s) {
       return insert_before(s, 0xC0, {0xFF, 0xD3});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_MARKER},
    {"a second SOI",
     [](Bytes s) {
       return insert_before(s, 0xC0, {0xFF, 0xD8});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_MARKER},
    {"EOI before the scan",
     [](Bytes s) {
       return insert_before(s, 0xDA, {0xFF, 0xD9});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_NO_SCAN},
    {"a second frame header",
     [](Bytes s) {
       const Segment f = find(segments(s), 0xC0);
       return insert_before(s, 0xDA,
                            Bytes(s.begin() + long(f.at), s.begin() + long(f.at + f.length)));
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_SECOND_FRAME},
    {"a scan before the frame",
     [](Bytes s) {
       const Segment f = find(segments(s), 0xC0);
       s.erase(s.begin() + long(f.at), s.begin() + long(f.at + f.length));
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_NO_FRAME},
    {"frame length one component short", [](Bytes s) { return at_segment(s, 0xC0, 3, {14}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_LENGTH},
    {"frame width 0",
     [](Bytes s) {
       // Offsets in the frame header: 4 is the precision, 5 the height, 7 the width, 9 the
       // component count. From 10 each component takes three bytes: id, factors, quantisation
       // table. The rows around this one use the same layout.
       return at_segment(s, 0xC0, 7, {0, 0});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"sampling factor 0", [](Bytes s) { return at_segment(s, 0xC0, 11, {0x02}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"sampling factor 5", [](Bytes s) { return at_segment(s, 0xC0, 11, {0x51}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"quantisation table id 4", [](Bytes s) { return at_segment(s, 0xC0, 12, {4}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"12-bit baseline frame", [](Bytes s) { return at_segment(s, 0xC0, 4, {12}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"two components with one id", [](Bytes s) { return at_segment(s, 0xC0, 13, {1}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_FRAME},
    {"height 0 without DNL",
     [](Bytes s) {
       // A height of 0 promises a DNL segment after the first scan, and this stream has none.
       return at_segment(s, 0xC0, 5, {0, 0});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_DNL},
    {"height given by DNL",
     [](Bytes s) {
       s = at_segment(s, 0xC0, 5, {0, 0});
       // The last two bytes are EOI, so the DNL lands straight after the scan's data, where it
       // belongs. It gives the height 16: the stream is well formed, yet no device baseline.
       s.insert(s.end() - 2, {0xFF, 0xDC, 0, 4, 0, 16});
       return s;
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_DNL_HEIGHT},
    {"DNL of a frame with a height",
     [](Bytes s) {
       // The segment is refused although its 16 equals the frame's height: DNL is accepted here
       // only where the frame left the height open.
       s.insert(s.end() - 2, {0xFF, 0xDC, 0, 4, 0, 16});
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_DNL},
    {"Huffman class 2", [](Bytes s) { return at_segment(s, 0xC4, 4, {0x20}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_HUFFMAN},
    {"Huffman: two codes of 1 bit (one all ones)",
     [](Bytes s) { return at_segment(s, 0xC4, 5, {2}); }, PAKMORA_ERR_MALFORMED,
     PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS},
    {"Huffman: more codes of 2 bits than fit",
     [](Bytes s) { return at_segment(s, 0xC4, 5 + 1, {4}); }, PAKMORA_ERR_MALFORMED,
     PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS},
    {"Huffman: more than 256 codes",
     [](Bytes s) {
       Bytes counts(16, 0);
       // Index 13 counts the 14-bit codes and index 14 the 15-bit ones. They fill little of the
       // code space, 200/16384 + 60/32768, but add up to 260 symbols.
       counts[13] = 200, counts[14] = 60;  // fits the code space, not the symbols
       return at_segment(s, 0xC4, 5, counts);
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS},
    {"Huffman: DC symbol 17",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xC4);
       s[g.at + 5 + 16] = 17;  // the DC table's first symbol
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_HUFFMAN},
    // Sound for 12-bit samples; decoders of 8-bit frames refuse them.
    {"Huffman: DC symbol 16",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xC4);
       s[g.at + 5 + 16] = 16;
       return s;
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_DC_SYMBOL},
    {"Huffman: DC symbol 12",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xC4);
       // The standard DC table ends at 11, so 12 is the first symbol beyond it. Together with the
       // rows for 16 and 17 this marks the limits: 12 and 16 are well formed but no device
       // baseline, 17 is malformed.
       s[g.at + 5 + 16] = 12;
       return s;
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_DC_SYMBOL},
    {"Huffman table id 2",
     [](Bytes s) {
       // libjpeg writes each table in a segment of its own: DC0 AC0 DC1 AC1.
       s = at_segment(s, 0xC4, 4, {0x02}, 2);
       const Segment sos = find(segments(s), 0xDA);
       // In the scan header component k has its id at 5 + 2k and its table numbers in the next
       // byte, DC in the high half. 0x21 points both chroma components at DC table 2 and AC table
       // 1; left alone they would still ask for DC table 1, which no longer exists.
       s[sos.at + 5 + 2 * 1 + 1] = 0x21;
       s[sos.at + 5 + 2 * 2 + 1] = 0x21;
       return s;
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_HUFFMAN_ID},
    {"quantisation precision 2", [](Bytes s) { return at_segment(s, 0xDB, 4, {0x20}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_QUANT},
    {"quantisation table cut by its segment",
     [](Bytes s) { return at_segment(s, 0xDB, 4, {0x10}); }, PAKMORA_ERR_MALFORMED,
     PAKMORA_JPEG_REASON_BAD_LENGTH},
    {"scan of a component the frame lacks", [](Bytes s) { return at_segment(s, 0xDA, 5, {9}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_SCAN},
    {"scan of 5 components", [](Bytes s) { return at_segment(s, 0xDA, 4, {5}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_LENGTH},
    {"sequential scan with Se 62",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xDA);
       // The header ends with the spectral start, the spectral end and the approximation byte, so
       // the spectral end is the last but one.
       s[g.at + g.length - 2] = 62;
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_SCAN},
    {"scan uses a table not defined", [](Bytes s) { return at_segment(s, 0xDA, 6, {0x22}); },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_UNDEFINED_TABLE},
    {"all Huffman tables in one segment", [](Bytes s) { return join_segments(s, 0xC4); },
     PAKMORA_OK, PAKMORA_JPEG_REASON_NONE},
    {"both quantisation tables in one segment", [](Bytes s) { return join_segments(s, 0xDB); },
     PAKMORA_OK, PAKMORA_JPEG_REASON_NONE},
    {"a 13th DC code of 9 bits, which would be all ones",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xC4);
       // Index 8 counts the 9-bit codes. The standard table has one code of 2 bits, five of 3 and
       // one each of 4 to 9 bits, which leaves 1/512 of the code space: the 9-bit code 111111111.
       ++s[g.at + 5 + 8];  // the standard table leaves room for exactly that code
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_HUFFMAN_COUNTS},
    {"joined Huffman tables, one count too few",
     [](Bytes s) {
       s = join_segments(s, 0xC4);
       const Segment g = find(segments(s), 0xC4);
       // The tables must be joined first, so that another table is expected right after this one.
       // The 11 left over is 0x0B, which reads as class 0 with table id 11, and ids end at 3.
       --s[g.at + 5 + 8];  // the first table's last symbol (11) is read as the next class/id
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_HUFFMAN},
    {"trailing bytes after EOI",
     [](Bytes s) {
       s.insert(s.end(), {0, 0, 0});
       return s;
     },
     PAKMORA_OK, PAKMORA_JPEG_REASON_NONE},
    {"restart markers swapped",
     [](Bytes s) {
       const size_t p = first_restart(s);
       // Only the first marker changes, so the scan opens with RST1 where RST0 is due.
       s[p + 1] = 0xD1;
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_RESTART},
    {"restart markers without an interval",
     [](Bytes s) {
       const Segment g = find(segments(s), 0xDD);
       s.erase(s.begin() + long(g.at), s.begin() + long(g.at + g.length));
       return s;
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_RESTART},
    {"restart interval of 3 bytes",
     [](Bytes s) {
       // A length of 5 leaves a payload of three bytes, while the interval takes exactly two.
       return at_segment(s, 0xDD, 2, {0, 5});
     },
     PAKMORA_ERR_MALFORMED, PAKMORA_JPEG_REASON_BAD_LENGTH},
};

TEST(JpegMarkers, DamageAtEachSegmentGivesItsReason) {
  for (const DamageCase &c : kDamages) {
    SCOPED_TRACE(c.label);
    const std::string label = c.label;
    // The label decides which stream is damaged, so a new row that needs a DRI segment or restart
    // markers must have "restart" in its label, and other rows should avoid the word.
    const bool restarts = label.find("restart") != std::string::npos;
    const Bytes s = c.apply(restarts ? with_restarts() : baseline());
    int rc = 1;
    const pakmora_jpeg_info info = inspect(s, &rc);
    EXPECT_EQ(rc, c.status);
    EXPECT_EQ(info.reason, c.reason) << info.reason_text;
    EXPECT_EQ(info.device_baseline, c.reason == PAKMORA_JPEG_REASON_NONE ? 1 : 0);
    if (rc == PAKMORA_OK) {
      EXPECT_EQ(info.huffman_count, 4);  // whatever segments they stand in
      EXPECT_EQ(info.quant_count, 2);
    } else {
      // The damaged streams here are not cut at the end, so the error must point at an existing
      // byte; the cut tests also allow an offset equal to the size.
      EXPECT_LT(info.error_offset, s.size());
    }
  }
}

// The names stand for their usual factors only; the same ratios made of
// other factors are given as the factors, and are no device baseline.
TEST(JpegMarkers, SamplingIsNamedForItsFactors) {
  struct Case {
    uint8_t y, cb, cr;  // h << 4 | v
    const char *name;
    int reason;
  };
  const Case cases[] = {
      {0x22, 0x11, 0x11, "4:2:0", PAKMORA_JPEG_REASON_NONE},
      {0x21, 0x11, 0x11, "4:2:2", PAKMORA_JPEG_REASON_NONE},
      {0x11, 0x11, 0x11, "4:4:4", PAKMORA_JPEG_REASON_NONE},
      {0x12, 0x11, 0x11, "4:4:0", PAKMORA_JPEG_REASON_SAMPLING},
      {0x41, 0x11, 0x11, "4:1:1", PAKMORA_JPEG_REASON_SAMPLING},
      {0x22, 0x12, 0x12, "2x2,1x2,1x2", PAKMORA_JPEG_REASON_SAMPLING},  // 4:2:2 by ratio
      {0x21, 0x21, 0x21, "2x1,2x1,2x1", PAKMORA_JPEG_REASON_SAMPLING},  // 4:4:4 by ratio
      {0x12, 0x12, 0x12, "1x2,1x2,1x2", PAKMORA_JPEG_REASON_SAMPLING},
      {0x22, 0x11, 0x21, "2x2,1x1,2x1", PAKMORA_JPEG_REASON_SAMPLING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The marker reader does not decode the scan: factors can be patched.
    Bytes s = at_segment(baseline(), 0xC0, 11, {c.y});
    // Component entries are three bytes apart, which puts the factors of the three components at
    // 11, 14 and 17.
    s = at_segment(s, 0xC0, 14, {c.cb});
    s = at_segment(s, 0xC0, 17, {c.cr});
    int rc = 1;
    const pakmora_jpeg_info info = inspect(s, &rc);
    EXPECT_EQ(rc, PAKMORA_OK);
    EXPECT_STREQ(info.sampling, c.name);
    EXPECT_EQ(info.reason, c.reason) << info.reason_text;
  }
}

TEST(JpegMarkers, GreyscaleScanWithChromaTablesIsUndefined) {
  // A greyscale stream has only table 0 of each class.
  Bytes s = at_segment(grey(), 0xDA, 6, {0x01});
  // The patched byte selects DC table 0 and AC table 1, so it is the AC table that is not defined.
  EXPECT_EQ(inspect(s).reason, PAKMORA_JPEG_REASON_UNDEFINED_TABLE);
}

TEST(JpegMarkers, NoStreamAndArguments) {
  int rc = 1;
  pakmora_jpeg_info info;
  // A null pointer with size 0 is an empty stream: malformed, with the info filled in. With a size
  // above 0 it is an argument error instead.
  EXPECT_EQ(pakmora_jpeg_inspect(nullptr, 0, &info), PAKMORA_ERR_MALFORMED);
  EXPECT_EQ(info.reason, PAKMORA_JPEG_REASON_NO_STREAM);
  EXPECT_EQ(pakmora_jpeg_inspect(nullptr, 4, &info), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(pakmora_jpeg_inspect("x", 1, nullptr), PAKMORA_ERR_ARGUMENT);

  const struct {
    const char *label;
    Bytes bytes;
    // block is 1 as soon as the four letters match, even if the header behind them is cut; in
    // lower case they do not match and the bytes are taken as a bare stream.
    int block, reason;
  } cases[] = {
      {"block header cut", {'J', 'P', 'E', 'G', 24, 0, 16}, 1, PAKMORA_JPEG_REASON_BLOCK_CUT},
      {"block header alone", {'J', 'P', 'E', 'G', 24, 0, 16, 0}, 1, PAKMORA_JPEG_REASON_NO_STREAM},
      {"no SOI after the header",
       {'J', 'P', 'E', 'G', 24, 0, 16, 0, 0x89, 'P', 'N', 'G'},
       1,
       PAKMORA_JPEG_REASON_NO_STREAM},
      {"SOI alone",
       {'J', 'P', 'E', 'G', 24, 0, 16, 0, 0xFF, 0xD8},
       1,
       PAKMORA_JPEG_REASON_CUT_SEGMENT},
      {"not a block",
       {'j', 'p', 'e', 'g', 24, 0, 16, 0, 0xFF, 0xD8},
       0,
       PAKMORA_JPEG_REASON_NO_STREAM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    info = inspect(c.bytes, &rc);
    EXPECT_EQ(rc, PAKMORA_ERR_MALFORMED);
    EXPECT_EQ(info.block, c.block);
    EXPECT_EQ(info.reason, c.reason);
    // -1 stands for no frame header read, since 0 already means SOF0.
    EXPECT_EQ(info.sof, -1);
    EXPECT_STRNE(info.reason_text, "");
  }
}

TEST(JpegMarkers, ReasonTextsAndKindNames) {
  EXPECT_STREQ(pakmora_jpeg_reason_text(PAKMORA_JPEG_REASON_NONE), "");
  EXPECT_STREQ(pakmora_jpeg_reason_text(PAKMORA_JPEG_REASON_PROGRESSIVE), "progressive coding");
  EXPECT_STREQ(pakmora_jpeg_reason_text(PAKMORA_JPEG_REASON_BAD_DNL),
               "a misplaced, invalid or missing DNL segment");
  for (int r : {-1, 14, 19, 39, 1000}) EXPECT_STREQ(pakmora_jpeg_reason_text(r), "unknown reason");
  // Every reason code between the two ends has its own sentence.
  std::vector<std::string> seen;
  // BAD_DNL is taken as the highest code: a reason added after it is not reached until this bound
  // moves. The unused numbers between the two groups of codes are skipped.
  for (int r = 1; r <= PAKMORA_JPEG_REASON_BAD_DNL; ++r) {
    if (r > PAKMORA_JPEG_REASON_DC_SYMBOL && r < PAKMORA_JPEG_REASON_NO_STREAM) continue;
    const std::string t = pakmora_jpeg_reason_text(r);
    EXPECT_NE(t, "unknown reason") << r;
    // The text is looked up among the earlier ones before it is added, so two codes sharing one
    // sentence fail at the second.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << t;
    seen.push_back(t);
  }
  EXPECT_STREQ(pakmora_jpeg_sof_kind_name(PAKMORA_JPEG_SOF_BASELINE), "baseline");
  EXPECT_STREQ(pakmora_jpeg_sof_kind_name(PAKMORA_JPEG_SOF_LOSSLESS), "lossless");
  EXPECT_STREQ(pakmora_jpeg_sof_kind_name(PAKMORA_JPEG_SOF_NONE), "");
}

}  // namespace
