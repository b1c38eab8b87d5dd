// SPDX-License-Identifier: MIT
#include "jpeg_facts.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace pakmora_cli {

// Turns the marker reader's facts about a JPEG block into a kind, a JSON object, a summary line
// and a verify verdict, and decodes JPEG streams to pixels. inspect_jpeg fills a JpegFacts once,
// and the reporting functions work from that alone, without the payload. They ask for a missing
// stream before they look at the status, so bytes that hold no JPEG are not called malformed.
// decode_jpeg stands apart: it takes no facts and runs libjpeg, whose errors and warnings come
// back to it through longjmp.
JpegFacts inspect_jpeg(const uint8_t *payload, size_t size, unsigned entry_width,
                       unsigned entry_height) {
  JpegFacts f;
  f.status = pakmora_jpeg_inspect(payload, size, &f.info);
  const pakmora_jpeg_info &i = f.info;
  f.expected_width = i.block ? i.block_width : entry_width;
  f.expected_height = i.block ? i.block_height : entry_height;
  // Without a frame (sof negative) there is no size to compare. A frame height of 0 means the
  // frame header leaves it open, so only the width counts then: 24x0 agrees with an expected
  // 24x16, while 32x0 differs.
  f.size_differs =
      i.sof >= 0 && (i.width != f.expected_width || (i.height && i.height != f.expected_height));
  return f;
}

bool read_jpeg_facts(const PackSource &pack, int index, JpegFacts &facts,
                     std::vector<uint8_t> &payload, std::string &error) {
  // index must be a valid entry of the pack, as it is not checked here.
  const pakmora_entry_info &e = pack.entries[size_t(index)];
  if (!read_stored(pack, index, 0, e.stored, payload, error)) return false;
  // A malformed stream still returns true; its verdict is in facts.status, and false is kept for a
  // payload that could not be read.
  facts = inspect_jpeg(payload.data(), payload.size(), unsigned(e.width), unsigned(e.height));
  return true;
}

const char *jpeg_kind(const JpegFacts &f) {
  if (!f.info.stream) return "no stream";
  // Comes before the frame's kind, so a cut progressive stream counts as malformed and not as
  // progressive.
  if (f.status != 0) return "malformed";
  return pakmora_jpeg_sof_kind_name(f.info.sof_kind);
}

namespace {

std::string num(uint64_t v) { return std::to_string(v); }
const char *flag(bool b) { return b ? "true" : "false"; }

std::string text(const char *s) {
  // The reader's texts are plain ASCII without quotes or backslashes.
  return std::string("\"") + s + "\"";
}

const char *exif_word(int exif) {
  switch (exif) {
    case PAKMORA_JPEG_EXIF_READ: return "read";
    case PAKMORA_JPEG_EXIF_DAMAGED: return "damaged";
  }
  return "none";
}

// The sampling as people read it: its name ("4:2:0"), or for three
// components without one what the factors are ("Y 2x2, Cb 1x2, Cr 1x2").
std::string sampling_text(const pakmora_jpeg_info &i) {
  // A sampling text with a colon is already a name. The factors are spelled out only for three
  // components, because the labels below fit no other count.
  if (std::strchr(i.sampling, ':') || i.component_count != 3) return i.sampling;
  const char *const names[] = {"Y", "Cb", "Cr"};
  std::string s;
  for (int k = 0; k < 3; ++k)
    s += std::string(k ? ", " : "") + names[k] + " " + num(i.components[k].h) + "x" +
         num(i.components[k].v);
  return s;
}

}  // namespace

std::string jpeg_json(const JpegFacts &f) {
  const pakmora_jpeg_info &i = f.info;
  // Without a frame header the frame's fields are written as null, so a reader can tell an unknown
  // value from a real 0.
  const bool frame = i.sof >= 0;
  std::string s = "{\"stream\": ";
  s += flag(i.stream);
  s += ", \"status\": ";
  // As verify judges it: a stream that is cut or broken is malformed;
  // bytes that hold none are no stream (info's kinds say the same).
  s += f.status == 0 ? "\"ok\"" : i.stream ? "\"malformed\"" : "\"no stream\"";
  // flag gives a const char *, and two of those cannot be added, so it is wrapped in a std::string
  // here and below.
  s += ", \"block_header\": " + std::string(flag(i.block));
  s += ", \"block_width\": " + (i.block ? num(i.block_width) : "null");
  s += ", \"block_height\": " + (i.block ? num(i.block_height) : "null");
  s += ", \"sof\": " + (frame ? text(pakmora_jpeg_sof_kind_name(i.sof_kind)) : "null");
  s += ", \"sof_marker\": " + (frame ? num(uint64_t(i.sof)) : "null");
  s += ", \"arithmetic\": " + std::string(frame ? flag(i.arithmetic) : "null");
  s += ", \"precision\": " + (frame ? num(uint64_t(i.precision)) : "null");
  s += ", \"width\": " + (frame ? num(i.width) : "null");
  s += ", \"height\": " + (frame ? num(i.height) : "null");
  s += ", \"size_differs\": " + std::string(flag(f.size_differs));
  s += ", \"components\": " + (frame ? num(uint64_t(i.component_count)) : "null");
  s += ", \"sampling\": " + (frame && i.sampling[0] ? text(i.sampling) : "null");
  s += ", \"component_list\": [";
  // The stream may declare more components than the info has room for. The list stops at the
  // array's end, while "components" above still gives the declared number.
  const int kept = i.component_count < PAKMORA_JPEG_MAX_COMPONENTS ? i.component_count
                                                                   : PAKMORA_JPEG_MAX_COMPONENTS;
  for (int k = 0; frame && k < kept; ++k) {
    const pakmora_jpeg_component &c = i.components[k];
    // The table numbers of a component come from a scan header, so they are null for a component
    // that no scan has named.
    s += std::string(k ? ", " : "") + "{\"id\": " + num(c.id) + ", \"h\": " + num(c.h) +
         ", \"v\": " + num(c.v) + ", \"quant_table\": " + num(c.quant) +
         ", \"dc_table\": " + (c.in_scan ? num(c.dc) : "null") +
         ", \"ac_table\": " + (c.in_scan ? num(c.ac) : "null") + "}";
  }
  s += "]";
  s += ", \"exif\": " + text(exif_word(i.exif));
  s += ", \"exif_orientation\": " + (i.orientation ? num(uint64_t(i.orientation)) : "null");
  s += ", \"exif_thumbnail\": " + std::string(flag(i.thumbnail));
  s += ", \"huffman_tables\": [";
  // Capped like the component list; "huffman_table_count" after it gives the count without the
  // cap, so a longer count shows that the list was cut.
  for (int k = 0; k < i.huffman_count && k < PAKMORA_JPEG_MAX_HUFFMAN; ++k) {
    const pakmora_jpeg_huffman &h = i.huffman[k];
    s += std::string(k ? ", " : "") + "{\"class\": " + (h.table_class ? "\"ac\"" : "\"dc\"") +
         ", \"id\": " + num(h.id) + ", \"codes\": " + num(h.total) + ", \"counts\": [";
    // A JPEG Huffman table has one count for each code length from 1 to 16 bits.
    for (int n = 0; n < 16; ++n) s += (n ? ", " : "") + num(h.counts[n]);
    s += "]}";
  }
  s += "], \"huffman_table_count\": " + num(uint64_t(i.huffman_count));
  s += ", \"quant_tables\": [";
  for (int k = 0; k < i.quant_count && k < PAKMORA_JPEG_MAX_QUANT; ++k)
    s += std::string(k ? ", " : "") + "{\"id\": " + num(i.quant[k].id) +
         ", \"precision\": " + num(i.quant[k].precision) + "}";
  s += "], \"quant_table_count\": " + num(uint64_t(i.quant_count));
  s += ", \"restart_interval\": " + num(i.restart_interval);
  s += ", \"restart_markers\": " + num(i.restart_markers);
  s += ", \"scans\": " + num(uint64_t(i.scan_count));
  s += ", \"scan_bytes\": " + num(i.scan_bytes);
  s += ", \"scan_bytes_total\": " + num(i.scan_bytes_total);
  s += ", \"stream_offset\": " + (i.stream ? num(i.stream_offset) : "null");
  s += ", \"stream_end\": " + (i.stream ? num(i.stream_end) : "null");
  s += ", \"trailing\": " + num(i.trailing);
  s += ", \"error_offset\": " + (f.status ? num(i.error_offset) : "null");
  s += ", \"device_baseline\": " + std::string(flag(i.device_baseline));
  s += ", \"reason\": " + (i.reason ? text(i.reason_text) : "null") + "}";
  return s;
}

std::string jpeg_summary(const JpegFacts &f) {
  const pakmora_jpeg_info &i = f.info;
  if (!i.stream) return std::string("no JPEG stream: ") + i.reason_text;
  std::string s;
  if (i.sof >= 0) {
    s = std::string(pakmora_jpeg_sof_kind_name(i.sof_kind)) + " " + num(i.width) + "x" +
        num(i.height) + ", " + num(uint64_t(i.component_count)) +
        (i.component_count == 1 ? " component" : " components");
    if (i.sampling[0]) s += " " + sampling_text(i);
    // 8 bits per sample is the usual case and goes unmentioned; a 12-bit stream adds ", 12-bit".
    if (i.precision != 8) s += ", " + num(uint64_t(i.precision)) + "-bit";
  } else {
    s = "no frame header";
  }
  if (i.orientation) s += ", Exif orientation " + num(uint64_t(i.orientation));
  if (f.size_differs)
    s += ", block header says " + num(f.expected_width) + "x" + num(f.expected_height);
  // One reason text serves both cases, so a malformed stream is reported only as that and the
  // baseline remark is left to whole streams.
  if (f.status != 0)
    s += std::string(", malformed: ") + i.reason_text + " (at byte " + num(i.error_offset) + ")";
  else if (!i.device_baseline)
    s += std::string(", not for a baseline device decoder: ") + i.reason_text;
  return s;
}

JpegCheck check_jpeg(const JpegFacts &f, bool strict) {
  const pakmora_jpeg_info &i = f.info;
  JpegCheck c;
  if (!i.stream) {
    // Other bytes, which the library copies all the same: nothing to judge
    // (list --json and info say "no stream"), but no device decoder takes
    // them either.
    c.note = "JPEG block without a stream";
    // failed is set only with strict, but the note is there either way.
    if (strict) {
      c.failed = true;
      c.lines.push_back(std::string("JPEG NO STREAM (") + i.reason_text + ")");
    }
    return c;
  }
  if (strict && !i.block) {
    // A bare stream: a device finds a picture's size in the block header.
    c.failed = true;
    c.lines.push_back("JPEG NO BLOCK HEADER (the stream does not follow \"JPEG\", width, height)");
  }
  // The checks from here on add up: a cut stream with a 24x16 frame under a 640x480 block header
  // gets both a malformed line and a size mismatch line.
  if (f.status != 0) {
    c.failed = true;
    c.lines.push_back(std::string("JPEG MALFORMED (") + i.reason_text + ", at byte " +
                      num(i.error_offset) + " of the block)");
  }
  if (f.size_differs) {
    c.failed = true;
    c.lines.push_back("JPEG SIZE MISMATCH (frame " + num(i.width) + "x" + num(i.height) +
                      (i.block ? ", block header " : ", size record ") + num(f.expected_width) +
                      "x" + num(f.expected_height) + ")");
  }
  // Only a whole stream is judged for baseline, since the reason text of a malformed one tells
  // what broke it.
  if (f.status == 0 && !i.device_baseline) {
    if (strict) {
      c.failed = true;
      c.lines.push_back(std::string("JPEG NOT BASELINE (") + i.reason_text + ")");
    } else {
      c.warned = true;
      c.lines.push_back(std::string("warning: JPEG not baseline (") + i.reason_text + ")");
    }
  }
  return c;
}

namespace {

// mgr has to stay the first member: libjpeg is given a pointer to it, and the callbacks cast that
// pointer back to the whole Failure.
struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the error's parameters are still in the struct, and decode_jpeg reads it after landing.
void on_error(j_common_ptr c) {
  Failure *f = reinterpret_cast<Failure *>(c->err);
  c->err->format_message(c, f->message);
  std::longjmp(f->jump, 1);
}

// A warning means the data is damaged (libjpeg goes on with grey): the
// picture would not be the stream's, so it counts as not decoding.
void on_message(j_common_ptr c, int level) {
  // Negative levels are warnings; levels from 0 up are trace messages and are dropped.
  if (level < 0) {
    Failure *f = reinterpret_cast<Failure *>(c->err);
    c->err->format_message(c, f->message);
    std::longjmp(f->jump, 1);
  }
}

}  // namespace

bool decode_jpeg(const uint8_t *data, size_t size, uint64_t max_bytes, DecodedJpeg &out,
                 std::string &error) {
  jpeg_decompress_struct c{};
  Failure f{};
  // jpeg_std_error fills in every handler, so the two replacements below have to come after it.
  c.err = jpeg_std_error(&f.mgr);
  f.mgr.error_exit = on_error;
  f.mgr.emit_message = on_message;
  out = DecodedJpeg();
  // Declared before setjmp: a jump back must not pass over its construction.
  std::vector<uint8_t> pixels;
  // jpeg_mem_src takes an unsigned long, which is narrower than size_t on some platforms; a larger
  // size would be cut by the cast. Nothing has been created yet, so there is nothing to destroy.
  if (size == 0 || size > (unsigned long)-1) {
    error = "no JPEG stream";
    return false;
  }
  // Set before the first libjpeg call that can fail, since on_error would otherwise jump to an
  // unset buffer. Every later error or warning lands here, where the decoder's memory is released
  // and out is emptied. c starts zeroed, and jpeg_destroy_decompress skips a struct without a
  // memory manager, so a failure inside jpeg_create_decompress is covered too.
  if (setjmp(f.jump)) {
    jpeg_destroy_decompress(&c);
    error = f.message;
    out = DecodedJpeg();
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, (unsigned long)size);
  // TRUE makes a stream that holds only tables and no picture an error.
  jpeg_read_header(&c, TRUE);
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  // libjpeg converts YCCK to CMYK but not to RGB, so both come out as CMYK and are turned into RGB
  // at the end.
  c.out_color_space = cmyk ? JCS_CMYK : c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&c);
  const int channels = c.output_components;
  // Multiplied in 64 bits, and checked before the pixel buffer is allocated. CMYK counts with its
  // four channels: 640x480 needs 1228800 bytes against the limit, though its RGB result takes
  // 921600.
  const uint64_t bytes = uint64_t(c.output_width) * c.output_height * uint64_t(channels);
  if (bytes > max_bytes) {
    jpeg_destroy_decompress(&c);
    error = "too large to preview";
    return false;
  }
  pixels.resize(static_cast<size_t>(bytes));
  const size_t stride = size_t(c.output_width) * size_t(channels);
  // jpeg_read_scanlines moves output_scanline on, so each row lands at its own offset and the loop
  // ends after the last one.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = pixels.data() + size_t(c.output_scanline) * stride;
    jpeg_read_scanlines(&c, &row, 1);
  }
  // Finishing reads to the end of the stream and can still raise a warning, so out is filled only
  // after it.
  jpeg_finish_decompress(&c);
  out.width = c.output_width;
  out.height = c.output_height;
  jpeg_destroy_decompress(&c);
  if (cmyk) {
    // Stored inverted, as Adobe writes it: a channel's value is ink left out.
    std::vector<uint8_t> rgb(size_t(out.width) * out.height * 3);
    // Each colour is scaled by the pixel's fourth channel: 200 with 128 there gives 200 * 128 /
    // 255 = 100, 255 leaves the colour as it is and 0 makes it black. The product is at most 255 *
    // 255, so the result fits a byte.
    for (size_t p = 0, q = 0; p < pixels.size(); p += 4, q += 3)
      for (int k = 0; k < 3; ++k)
        rgb[q + size_t(k)] = uint8_t(pixels[p + size_t(k)] * pixels[p + 3] / 255);
    pixels.swap(rgb);
    out.channels = 3;
  } else {
    out.channels = channels;
  }
  // Hands the buffer over without copying it; out was emptied at the start, so pixels is left
  // empty.
  out.pixels.swap(pixels);
  return true;
}

}  // namespace pakmora_cli
