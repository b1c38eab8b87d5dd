// SPDX-License-Identifier: MIT
// The C header of a pack (pakmora header), the content hash it carries and
// verify --hash: names made into unique C identifiers, the facts of every
// entry, the embedded bytes, a header that compiles as strict C99 and C++,
// and a pack that changed by one byte told apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "c_header.h"
#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

using namespace pakmora_cli;
using testing_support::expect_one_error_line;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// Gives every entry the same placeholder facts, so that the tests using it differ only in the
// names and their order.
std::vector<HeaderEntry> named(const std::vector<std::string> &names) {
  std::vector<HeaderEntry> entries;
  for (const std::string &n : names) entries.push_back(HeaderEntry{n, 1, 2, 3, 2, 12, "", 0});
  return entries;
}

// Every name a header defines for these constants: the constants, their
// derived names and the header's own.  Must hold no name twice.
std::vector<std::string> defined_names(const std::string &p, const std::vector<std::string> &cs) {
  // These eight names are taken before any entry gets one. With the prefix P an entry called
  // "count" would otherwise define P_COUNT a second time.
  std::vector<std::string> all = {
      p + "_H",       p + "_COUNT",     p + "_PACK_SIZE",       p + "_PACK_HASH",
      p + "_ENTRIES", p + "_PACK_DATA", p + "_PACK_ATTRIBUTES", p + "_PACK_IMPLEMENTATION"};
  // The empty suffix stands for the constant itself, so each constant brings six names that can
  // collide.
  for (const std::string &c : cs)
    for (const char *suffix : {"", "_TYPE", "_WIDTH", "_HEIGHT", "_BPP", "_STORED"})
      all.push_back(c + suffix);
  return all;
}

// Checks each case twice: against the exact constants expected, then by putting every name the
// header would define into a set, where a second insert of the same name fails.
TEST(CHeader, EntryConstantsAreUniqueIdentifiers) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> constants;
  };
  // A number is added when the constant or one of its derived names is taken. For {"x_width", "x"}
  // the first entry holds P_X_WIDTH; P_X would derive that same name for its width, so the second
  // entry becomes P_X_2. For {"logo_2", "logo", "logo"} the third entry finds P_LOGO and P_LOGO_2
  // gone and gets P_LOGO_3. "pack_dat" keeps its plain form, as it only begins like P_PACK_DATA.
  // In "\xff\x01z" each of the two odd bytes turns into one underscore, hence P___Z.
  const Case cases[] = {
      {{"logo", "drive-00"}, {"P_LOGO", "P_DRIVE_00"}},
      {{"logo", "Logo", "LOGO"}, {"P_LOGO", "P_LOGO_2", "P_LOGO_3"}},      // case folds together
      {{"a-b", "a_b", "a.b"}, {"P_A_B", "P_A_B_2", "P_A_B_3"}},            // so do cleaned bytes
      {{"count", "h", "pack_dat"}, {"P_COUNT_2", "P_H_2", "P_PACK_DAT"}},  // the header's own
      {{"x", "x_width"}, {"P_X", "P_X_WIDTH_2"}},  // a derived name of an earlier entry
      {{"x_width", "x"}, {"P_X_WIDTH", "P_X_2"}},  // an earlier entry's name as derived one
      {{"logo_2", "logo", "logo"}, {"P_LOGO_2", "P_LOGO", "P_LOGO_3"}},
      {{"", ""}, {"P_UNNAMED", "P_UNNAMED_2"}},
      {{"\xff\x01z", "9lives"}, {"P___Z", "P_9LIVES"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names.front());
    const std::vector<std::string> got = entry_constants("P", named(c.names));
    EXPECT_EQ(got, c.constants);
    std::set<std::string> seen;
    // Works on the constants returned, not the expected ones, so a wrong result is also tested for
    // collisions. The prefix must be the one given to entry_constants above.
    for (const std::string &n : defined_names("P", got)) {
      EXPECT_TRUE(is_c_identifier(n)) << n;
      EXPECT_TRUE(seen.insert(n).second) << n << " defined twice";
    }
  }
}

// The default prefix comes from the last path component, after either kind of slash, without its
// last extension: "my icons.z.pack" keeps the z and gives MY_ICONS_Z. A dot in a folder name is no
// extension. A leading digit gets PACK_ in front, since no identifier may start with one, and an
// empty path falls back to PACK.
TEST(CHeader, PrefixesAndLiterals) {
  const std::pair<const char *, const char *> prefixes[] = {
      {"icons.pack", "ICONS"},    {"out/ui/my icons.z.pack", "MY_ICONS_Z"},
      {"8bit.pack", "PACK_8BIT"}, {"C:\\fw\\logo.pack", "LOGO"},
      {"noext", "NOEXT"},         {"", "PACK"},
      {"dir.v2/pack", "PACK"},
  };
  for (const auto &p : prefixes) EXPECT_EQ(default_prefix(p.first), p.second) << p.first;

  // Literals stand in a string and in a comment: no "*/", no trigraph, and
  // no escape that swallows the next character.
  const std::pair<std::string, std::string> literals[] = {
      {"logo", "\"logo\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a*/b", "\"a*\\057b\""},
      {"?"
       "?=x",
       "\"\\?\\?=x\""},
      {std::string("\x01"
                   "1",
                   2),
       "\"\\0011\""},
      {"\xc3\xa9", "\"\\303\\251\""},
  };
  // Octal escapes end after three digits at most, which keeps the next character apart: byte 1
  // followed by the digit 1 gives \0011, read back as two characters. A hex escape would run on
  // and read \x11 as one.
  for (const auto &l : literals) EXPECT_EQ(c_string_literal(l.first), l.second) << l.first;

  for (const char *ok : {"a", "_x", "ICONS_2"}) EXPECT_TRUE(is_c_identifier(ok)) << ok;
  for (const char *bad : {"", "9a", "a-b", "a b", "\xc3\xa9"}) EXPECT_FALSE(is_c_identifier(bad));
}

// A round trip first: the text c_header_text writes must give back the size and hash it was made
// from. Then come texts that each lack one part of the statement.
TEST(CHeader, HashReadBackOnlyFromAWholeStatement) {
  HeaderRequest r;
  r.prefix = "UI";
  r.pack_size = 123456;
  r.hash = 0x00f0e1d2c3b4a596ull;  // a leading zero digit must survive
  // Entry names resembling the two facts, so that the entries' own defines must not be mistaken
  // for the pack's size and hash.
  r.entries = named({"size", "hash"});
  uint64_t size = 0, hash = 0;
  ASSERT_TRUE(parse_header_hash(c_header_text(r), size, hash));
  EXPECT_EQ(size, r.pack_size);
  EXPECT_EQ(hash, r.hash);

  // The fourth text has six hash digits where sixteen are needed. The last has both lines in full
  // but under different prefixes, UI and UX, so they do not describe one pack.
  const char *broken[] = {
      "",
      "#define UI_PACK_SIZE UINT32_C(12)\n",                                           // no hash
      "#define UI_PACK_HASH UINT64_C(0x00f0e1d2c3b4a596)\n",                           // no size
      "#define UI_PACK_SIZE UINT32_C(12)\n#define UI_PACK_HASH UINT64_C(0x00f0e1)\n",  // short
      "#define UI_PACK_SIZE UINT32_C(12)\n#define UX_PACK_HASH UINT64_C(0x00f0e1d2c3b4a596)\n",
  };
  for (const char *text : broken) EXPECT_FALSE(parse_header_hash(text, size, hash)) << text;
}

class CliHeader : public testing_support::ToolTest {
 protected:
  // A raw pack whose names need every rule: case, bytes outside C, a
  // comment end, the header's own names, an empty name, 8 full bytes.
  std::string make_pack(const std::string &name) {
    // The order matters: tests below expect these entries at indices 0 to 5, with "Logo" second
    // and the empty name fifth. A change here must be carried into the list of constants, the
    // mapping line and the C program.
    std::vector<packmaker::SamplePicture> pictures = {
        packmaker::make_picture("logo", 11, packmaker::PixelKind::kGradient, 5, 3, 0, 0, 1),
        packmaker::make_picture("Logo", 1, packmaker::PixelKind::kNoise, 4, 4, 0, 0, 2),
        packmaker::make_picture("a*/b?\"", 30, packmaker::PixelKind::kFlat, 7, 1, 0, 0, 3),
        packmaker::make_picture("count", 32, packmaker::PixelKind::kStripes, 2, 9, 0, 0, 4),
        packmaker::make_picture("", 30, packmaker::PixelKind::kFlat, 1, 1, 0, 0, 5),
        packmaker::make_picture("12345678", 1, packmaker::PixelKind::kPairs, 16, 2, 0, 0, 6),
    };
    const uint8_t extra[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    write_file(file(name), packmaker::build_pack(pictures, 0, 0, extra));
    return file(name);
  }
  std::string text_of(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
  }
};

// Runs the same checks on a raw pack and its compressed form. The expected facts are read from
// each pack through the library, so the header is compared with what the pack says and not with
// numbers written here.
TEST_F(CliHeader, NamesEveryEntryWithItsFacts) {
  const std::string raw = make_pack("ui.pack"), packed = file("ui.z.pack");
  ASSERT_EQ(run({"compress", "-q", raw, packed}).status, 0);
  for (const std::string &pack : {raw, packed}) {
    SCOPED_TRACE(pack);
    const std::string h = file("ui.h");
    // Both rounds write the same ui.h, so the second needs -f. The fixed prefix keeps the
    // constants alike for both packs; the default for ui.z.pack would be UI_Z.
    ToolRun r = run({"header", "-f", "-q", pack, "-o", h, "--prefix", "UI"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = text_of(h);
    pakmora_entry e;
    for (int i = 0; i < 6; ++i) {
      // Looks the entry up by position, with no name given, so the index in the header is tested
      // against the library's own numbering.
      ASSERT_EQ(pakmora_find_entry(pack.c_str(), nullptr, i, &e), 0);
      const std::string constant =
          std::vector<std::string>{"UI_LOGO",    "UI_LOGO_2",  "UI_A__B__",
                                   "UI_COUNT_2", "UI_UNNAMED", "UI_12345678"}[size_t(i)];
      SCOPED_TRACE(constant);
      // Searched as one string: the six defines must stand together, in this order, under the
      // right constant. The line ends keep a value such as 1 from matching the start of 16.
      const std::string facts = "#define " + constant + " " + std::to_string(i) + "\n" +
                                "#define " + constant + "_TYPE " + std::to_string(e.type) + "\n" +
                                "#define " + constant + "_WIDTH " + std::to_string(e.width) + "\n" +
                                "#define " + constant + "_HEIGHT " + std::to_string(e.height) +
                                "\n" + "#define " + constant + "_BPP " +
                                std::to_string(e.bytes_per_pixel) + "\n" + "#define " + constant +
                                "_STORED " + std::to_string(e.stored) + "\n";
      EXPECT_NE(text.find(facts), std::string::npos) << text;
    }
    EXPECT_NE(text.find("#define UI_COUNT 6\n"), std::string::npos);
    // The mapping comment: index, constant, the stored name as a literal.
    EXPECT_NE(text.find(" *     2  UI_A__B__    \"a*\\057b\\?\\\"\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("*/b"), std::string::npos);
    uint64_t size = 0, hash = 0;
    ASSERT_TRUE(parse_header_hash(text, size, hash));
    // The size stated is that of the file as given, so for the compressed pack it is the
    // compressed size.
    EXPECT_EQ(size, read_file(pack).size());

    // The listing states the same hash.
    r = run({"list", "--json", "-q", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    char hex[17];
    // Sixteen digits padded with zeros, plus the terminator, fill the 17 bytes. Without the
    // padding a hash with a leading zero would print shorter than the listing's.
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("xxh3_64"), hex);
  }
}

TEST_F(CliHeader, VerifyHashTellsAnyChangedByte) {
  const std::string pack = make_pack("a.pack"), h = file("a.h");
  ASSERT_EQ(run({"header", "-q", pack, "-o", h}).status, 0);
  ToolRun r = run({"verify", "--hash", h, pack});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("matches"), std::string::npos) << r.out;

  // A header byte no entry fact depends on, the last pixel byte, and one
  // byte more: each is another pack.
  const std::vector<uint8_t> good = read_file(pack);
  // The two flips keep the size, so only the hash can tell them; the appended byte changes the
  // size as well.
  struct Case {
    const char *label;
    size_t at;  // byte to flip; npos: append a byte
  } cases[] = {{"uninterpreted header byte", 8},
               {"last byte", good.size() - 1},
               {"one byte more", std::string::npos}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy each round, so that every bad pack differs from the good one in a single place.
    std::vector<uint8_t> bad = good;
    if (c.at == std::string::npos)
      bad.push_back(0);
    else
      bad[c.at] ^= 0x40;
    write_file(file("bad.pack"), bad);
    r = run({"verify", "--hash", h, file("bad.pack")});
    EXPECT_EQ(r.status, 1);
    // The position 0 makes rfind test only the start of the output. A mismatch is a result on
    // standard output, unlike the unusable headers below, which give an error line.
    EXPECT_EQ(r.out.rfind("MISMATCH ", 0), 0u) << r.out;
  }

  write_file(file("plain.h"), std::vector<uint8_t>{'#', '\n'});
  r = run({"verify", "--hash", file("plain.h"), pack});
  EXPECT_EQ(r.status, 1);
  expect_one_error_line(r, "states no pack size and hash");
  r = run({"verify", "--hash", file("missing.h"), pack});
  EXPECT_EQ(r.status, 1);
  expect_one_error_line(r, "cannot open");
}

TEST_F(CliHeader, EmbeddedPackIsTheFileAndCompiles) {
  const std::string pack = make_pack("ui.pack"), h = file("ui.h");
  // No --prefix here, so the UI_ names below also rest on the default prefix made from the file
  // name.
  ToolRun r =
      run({"header", "-q", pack, "-o", h, "--embed", "--align", "64", "--section", ".rodata.ui"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = text_of(h);
  // The array's bytes, read back from the text.
  std::vector<uint8_t> bytes;
  const size_t from = text.find("UI_PACK_DATA[UI_PACK_SIZE] = {");
  ASSERT_NE(from, std::string::npos);
  // Starts at the array so that the hash, also written with 0x, is not taken for data, and stops
  // at the closing brace. Each step skips four characters, so every byte must be written as 0x and
  // two digits.
  for (size_t at = text.find("0x", from); at != std::string::npos && at < text.find("};", from);
       at = text.find("0x", at + 4))
    bytes.push_back(uint8_t(std::strtoul(text.substr(at, 4).c_str(), nullptr, 16)));
  EXPECT_EQ(bytes, read_file(pack));
  EXPECT_NE(text.find("__attribute__((aligned(64), section(\".rodata.ui\")))"), std::string::npos);

#ifndef _WIN32
  // Strict C99 and C++ with every warning an error; the X-macro table and
  // the constants agree with the array.
  const std::string src = file("use.c");
  // The exit status tells which check failed. INDEX expands to a chain of (constant == index) &&
  // terms that the final 1 closes; NAME builds the table of names. The logo array compiles only if
  // width, height and bytes per pixel are constant expressions, and the mask 63 tests the --align
  // 64 given above. Defining UI_PACK_IMPLEMENTATION before the include asks for the array itself.
  const std::string program =
      "#define UI_PACK_IMPLEMENTATION\n"
      "#include \"ui.h\"\n"
      "#define NAME(c, i, n, t, w, h, b, s) n,\n"
      "static const char *const names[UI_COUNT] = {UI_ENTRIES(NAME)};\n"
      "#define INDEX(c, i, n, t, w, h, b, s) (c == i) &&\n"
      "int main(void) {\n"
      "  unsigned char logo[UI_LOGO_WIDTH * UI_LOGO_HEIGHT * UI_LOGO_BPP];\n"
      "  (void)logo;\n"
      "  if (!(UI_ENTRIES(INDEX) 1)) return 1;\n"
      "  if (((unsigned long)UI_PACK_DATA & 63) != 0) return 2;\n"
      "  if (UI_PACK_DATA[0] != 'R' || names[UI_LOGO_2][0] != 'L') return 3;\n"
      "  return names[UI_UNNAMED][0] == 0 ? 0 : 4;\n"
      "}\n";
  write_file(src, std::vector<uint8_t>(program.begin(), program.end()));
  write_file(file("use.cpp"), std::vector<uint8_t>(program.begin(), program.end()));
  const std::string dir = testing_support::shell_quote(file(""));
  const std::string compilers[] = {
      "cc -std=c99 -pedantic -Wall -Wextra -Werror -I" + dir + " " + src + " -o " + file("c99"),
      "c++ -std=c++11 -pedantic -Wall -Wextra -Werror -I" + dir + " " + file("use.cpp") + " -o " +
          file("cxx"),
  };
  for (const std::string &cmd : compilers) {
    SCOPED_TRACE(cmd);
    // Stops at the first failed compile, since the programs run below would not exist.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  EXPECT_EQ(std::system(testing_support::shell_quote(file("c99")).c_str()), 0);
  EXPECT_EQ(std::system(testing_support::shell_quote(file("cxx")).c_str()), 0);
#endif
}

TEST_F(CliHeader, FailuresAndUsageErrors) {
  const std::string pack = make_pack("a.pack");
  // Forty bytes that form no pack: the command must fail without leaving a header behind.
  write_file(file("junk.pack"), std::vector<uint8_t>(40, 7));
  ToolRun r = run({"header", file("junk.pack"), "-o", file("junk.h")});
  EXPECT_EQ(r.status, 1);
  expect_one_error_line(r, "pakmora: header: ");
  EXPECT_FALSE(testing_support::exists(file("junk.h")));

  // An existing output is refused and keeps its one byte; the same command with -f then succeeds.
  write_file(file("old.h"), std::vector<uint8_t>{'x'});
  r = run({"header", pack, "-o", file("old.h")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(file("old.h")), std::vector<uint8_t>{'x'});
  EXPECT_EQ(run({"header", "-f", "-q", pack, "-o", file("old.h")}).status, 0);

  expect_usage_error({"header", pack, "-o", file("x.h"), "--prefix", "9lives"}, "C identifier");
  expect_usage_error({"header", pack, "-o", file("x.h"), "--embed", "--align", "3"},
                     "power of two");
  // 131072 is 2 to the 17th, a true power of two, so this tests the upper limit on the alignment,
  // which shares its message with the check above.
  expect_usage_error({"header", pack, "-o", file("x.h"), "--embed", "--align", "131072"},
                     "power of two");
  // A double quote would end the section name's string literal inside the attribute.
  expect_usage_error({"header", pack, "-o", file("x.h"), "--embed", "--section", "a\"b"},
                     "letters, digits");
  expect_usage_error({"header", pack, "-o", file("x.h"), "--section", ".x"}, "need --embed");
  expect_usage_error({"verify", pack, "--hash"}, "needs a FILE.h");
  expect_usage_error({"header"}, "missing PACK");
  // All the refused header commands above name x.h, so this one check shows that none of them
  // wrote it.
  EXPECT_FALSE(testing_support::exists(file("x.h")));
}

}  // namespace
