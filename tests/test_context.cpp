// SPDX-License-Identifier: MIT
// Opening and closing a pack: what is loaded, what is refused, and what the
// size messages report.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "internal.h"
#include "packmaker.h"
#include "test_support.h"

using namespace pakmora;
using namespace testing_support;
using packmaker::SamplePicture;

namespace {

// Writes packs into a temporary folder, opens them with pack_open and checks the return code, the
// fields filled in the job and the messages logged. The codes seen here are 0 for success, -1 when
// a file cannot be opened or used, and -2 when the contents are refused. The input is opened and
// verified before the output is touched, so a refused input leaves no output file behind. The job
// behind module_job() outlives the fixture, so state left open by one test would reach the next.
class PackOpen : public ::testing::Test {
 protected:
  // Two pictures and a JPEG block: logo 10x3 type 11, bar 0x7 type 30, a JPEG.
  std::vector<uint8_t> small_pack(uint8_t tiled = 0) {
    // The three entries cover the length cases: logo has 10 x 3 x 4 = 120 payload bytes, bar has
    // width 0 and so no payload, and the JPEG block's length cannot be derived from its picture
    // size.
    std::vector<SamplePicture> pics = {
        packmaker::make_picture("logo", 11, packmaker::PixelKind::kGradient, 10, 3, 4, 4, 1),
        packmaker::make_picture("bar", 30, packmaker::PixelKind::kFlat, 0, 7, 4, 4, 2),
        {"photo", 38, 640, 480, 0, 0, packmaker::make_jpeg_block(640, 480, 20, 3)},
    };
    return packmaker::build_pack(pics, tiled, 2);
  }
  // Runs before the members are destroyed, so the files are closed while the temporary folder
  // still exists. Tests that have already closed the job lose nothing, since closing twice is
  // allowed.
  void TearDown() override { pack_close(module_job()); }

  // Must stay declared before in and out: members are initialised in declaration order and both
  // paths are built from it.
  TempDir dir;
  MessageLog log;
  std::string in = dir.file("in.pack"), out = dir.file("out.bin");
};

TEST_F(PackOpen, LoadsHeaderTableAndSizes) {
  auto pack = small_pack();
  write_file(in, pack);
  ASSERT_EQ(pack_open(module_job(), in.c_str(), out.c_str(), false), 0);
  EXPECT_EQ(module_job().pack.in_size, int32_t(pack.size()));
  EXPECT_EQ(pack_count(module_job()), 3);
  // The header takes 16 bytes, and the table follows at once with 16 bytes for each entry, here 3
  // x 16 = 48.
  EXPECT_EQ(0, std::memcmp(module_job().pack.header, pack.data(), 16));
  EXPECT_EQ(0, std::memcmp(module_job().pack.entries, pack.data() + 16, 48));
  // Size records are 4 bytes each, width then height, and stand in table order, so sizes + 8 below
  // is the third entry.
  EntrySize s = read_size(module_job().pack.sizes);
  EXPECT_EQ(s.width, 10);
  EXPECT_EQ(s.height, 3);
  // A JPEG block has its size record too.
  EXPECT_EQ(read_size(module_job().pack.sizes + 8).width, 640);
  // A successful open also creates the output, before anything is written to it.
  EXPECT_NE(module_job().pack.out_file, nullptr);
  EXPECT_TRUE(exists(out));
}

TEST_F(PackOpen, RecomputeSetsPictureLengthsOnly) {
  auto pack = small_pack();
  // Spoil the stored lengths: recompute must replace them, but not the JPEG's.
  for (int i = 0; i < 3; i++)
    write_entry(pack.data() + 16 + 16 * i, get_u32(pack.data() + 16 + 16 * i), 99999,
                pack[16 + 16 * i + 6]);
  write_file(in, pack);
  // No output path is given, since only the lengths held in memory matter here.
  ASSERT_EQ(pack_open(module_job(), in.c_str(), nullptr, true), 0);
  EXPECT_EQ(read_entry(module_job().pack.entries).length, 124u);         // 10 x 3 x 4 + 4
  EXPECT_EQ(read_entry(module_job().pack.entries + 16).length, 4u);      // width 0
  EXPECT_EQ(read_entry(module_job().pack.entries + 32).length, 99999u);  // type 38 keeps its own
  EXPECT_EQ(read_file(in), pack);  // the input is never written
  // Reopening without recompute shows the stored 99999 again: the new lengths lived only in the
  // job's copy of the table.
  pack_close(module_job());
  ASSERT_EQ(pack_open(module_job(), in.c_str(), nullptr, false), 0);
  EXPECT_EQ(read_entry(module_job().pack.entries).length, 99999u);
}

// 2048 x 2048 x 4 + 4 = 16777220, just above the 24-bit maximum of 16777215. The length comes from
// the size record, so four payload bytes are enough to provoke it.
TEST_F(PackOpen, RecomputedLengthAbove24BitsIsRefused) {
  std::vector<SamplePicture> pics = {{"huge", 11, 2048, 2048, 0, 0, {1, 2, 3, 4}}};
  write_file(in, packmaker::build_pack(pics, 0, 0));
  EXPECT_EQ(pack_open(module_job(), in.c_str(), out.c_str(), true), -2);
  EXPECT_TRUE(
      log.has("entry huge: length 16777220 (2048 x 2048 pixels) does not fit in 24 bits\n\n"));
  EXPECT_FALSE(exists(out));
}

// The true length is 17179344904, far above the 24-bit limit. In a signed 32-bit integer the
// product would be -524284 and would pass a check against an upper limit.
TEST_F(PackOpen, LengthsAreComputedWithoutWrapping) {
  // 65535 x 65535 x 4 wraps to a small number in 32 bits.
  std::vector<SamplePicture> pics = {{"wrap", 11, 65535, 65535, 0, 0, {}}};
  write_file(in, packmaker::build_pack(pics, 0, 0));
  EXPECT_EQ(pack_open(module_job(), in.c_str(), nullptr, true), -2);
}

// A pack may be a bare 16-byte header; recompute then has no entry to visit.
TEST_F(PackOpen, CountZero) {
  write_file(in, packmaker::build_pack({}, 0, 0));
  ASSERT_EQ(pack_open(module_job(), in.c_str(), out.c_str(), true), 0);
  EXPECT_EQ(pack_count(module_job()), 0);
  EXPECT_EQ(module_job().pack.in_size, 16);
}

TEST_F(PackOpen, MissingInput) {
  std::string missing = dir.file("nope.pack");
  EXPECT_EQ(pack_open(module_job(), missing.c_str(), out.c_str(), false), -1);
  // Comparing the whole vector also proves that no second message was sent.
  EXPECT_EQ(log.debug, std::vector<std::string>{"open " + missing + " failed\n\n"});
  EXPECT_FALSE(exists(out));
  log.clear();
  EXPECT_EQ(pack_close(module_job()), 0);
  // Closing after a failed open still sends the size line, with 0 because no input was read.
  EXPECT_EQ(log.debug, std::vector<std::string>{"file size: 0\n\n"});
}

TEST_F(PackOpen, NotAPack) {
  // A full 16 bytes, so the refusal must come from the magic and not from a short header.
  write_file(in, {'R', 'E', 'S', 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(pack_open(module_job(), in.c_str(), out.c_str(), false), -2);
  EXPECT_EQ(log.debug, std::vector<std::string>{"check magic failed\n\n"});
  EXPECT_FALSE(exists(out));
  EXPECT_NE(module_job().pack.in_file, nullptr);  // held until close
  EXPECT_NE(module_job().pack.header, nullptr);
  log.clear();
  pack_close(module_job());
  // The input size was already known when the magic check failed, so closing reports 16 and not 0.
  EXPECT_EQ(log.debug, std::vector<std::string>{"file size: 16\n\n"});
  EXPECT_EQ(module_job().pack.in_file, nullptr);
}

// A failure on the output side comes last and does not undo the load: the entry count stays
// readable until close.
TEST_F(PackOpen, OutputFolderMissing) {
  write_file(in, small_pack());
  std::string bad = dir.file("no/such/folder/out.bin");
  EXPECT_EQ(pack_open(module_job(), in.c_str(), bad.c_str(), false), -1);
  EXPECT_EQ(log.debug.back(), "open " + bad + " failed\n\n");
  EXPECT_EQ(pack_count(module_job()), 3);  // the input was fully loaded first
}

// The output is emptied on opening: given the input itself, by its own name
// or another, the pack would be lost before its payloads were read.
TEST_F(PackOpen, OutputThatIsTheInputIsRefused) {
  const std::vector<uint8_t> pack = small_pack();
  write_file(in, pack);
  std::filesystem::create_directories(dir.file("sub"));
  // A different spelling of the same file, which comparing the path strings would miss. The folder
  // sub must exist for the path to resolve.
  const std::string by_other_name = dir.file("sub/../in.pack");
  const std::string linked = dir.file("link.pack");
  std::error_code ec;
  // With an error code the call does not throw, so a file system without hard links merely drops
  // this case.
  std::filesystem::create_hard_link(in, linked, ec);
  std::vector<std::string> names = {in, by_other_name};
  if (!ec) names.push_back(linked);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    log.clear();
    EXPECT_EQ(pack_open(module_job(), in.c_str(), name.c_str(), false), -1);
    EXPECT_EQ(log.debug.back(), "open " + name + " failed\n\n");
    pack_close(module_job());
    // Reading the bytes back proves that the refusal came before the file could be emptied.
    EXPECT_EQ(read_file(in), pack);
  }
}

// A null path skips that side and is no error, so an open with neither path also returns 0.
TEST_F(PackOpen, NullPaths) {
  write_file(in, small_pack());
  EXPECT_EQ(pack_open(module_job(), nullptr, out.c_str(), false), 0);
  EXPECT_EQ(module_job().pack.in_file, nullptr);
  EXPECT_NE(module_job().pack.out_file, nullptr);
  pack_close(module_job());
  EXPECT_EQ(pack_open(module_job(), in.c_str(), nullptr, false), 0);
  EXPECT_EQ(module_job().pack.out_file, nullptr);
  EXPECT_EQ(pack_count(module_job()), 3);
  pack_close(module_job());
  EXPECT_EQ(pack_open(module_job(), nullptr, nullptr, false), 0);
}

// Every length the file can be cut to: each must be refused with the region
// named, or (when only payload bytes are missing) loaded; never read past.
TEST_F(PackOpen, TruncatedAtEveryRegion) {
  const auto pack = small_pack(1);
  // 16 + 16 x 3 = 64, the size the message for a cut table must name.
  const uint32_t table_end = 16 + 16 * 3;
  uint32_t block_starts[3];
  for (int i = 0; i < 3; i++) block_starts[i] = get_u32(pack.data() + 16 + 16 * i);
  for (size_t len = 0; len < pack.size(); len++) {
    SCOPED_TRACE(len);
    write_file(in, std::vector<uint8_t>(pack.begin(), pack.begin() + len));
    log.clear();
    int rc = pack_open(module_job(), in.c_str(), out.c_str(), true);
    std::string expect;
    // The branches follow the order of the checks: 0 to 3 bytes fail on the magic, 4 to 15 on the
    // header, 16 to 63 on the table.
    if (len < 4) {
      expect = "check magic failed\n\n";
    } else if (len < 16) {
      expect = "pack cut short: header needs 16 bytes, file has " + std::to_string(len) + "\n\n";
    } else if (len < table_end) {
      expect = "pack cut short: entry table of 3 entries needs 64 bytes, file has " +
               std::to_string(len) + "\n\n";
    } else {
      // The first entry in table order whose 4-byte size record is not whole is the one reported;
      // the loop stops there.
      for (int i = 0; i < 3 && expect.empty(); i++)
        if (block_starts[i] + 4 > len)
          expect = std::string("entry ") + read_entry(pack.data() + 16 + 16 * i).name +
                   ": data block at offset " + std::to_string(block_starts[i]) +
                   " lies beyond the end of the file (" + std::to_string(len) + " bytes)\n\n";
    }
    // Open reads the size records but not the payloads, so a cut inside the last payload is
    // accepted here.
    if (expect.empty()) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(exists(out));
    } else {
      EXPECT_EQ(rc, -2);
      ASSERT_FALSE(log.debug.empty());
      EXPECT_EQ(log.debug.back(), expect);
      EXPECT_FALSE(exists(out));
    }
    pack_close(module_job());
    // Without this, an output from one length would make the exists check of a later one wrong.
    std::filesystem::remove(out);
  }
}

TEST_F(PackOpen, CloseWithNothingOpen) {
  EXPECT_EQ(pack_close(module_job()), 0);
  EXPECT_EQ(pack_close(module_job()), 0);
  // A repeated close is no error, and each call sends its own size line.
  EXPECT_EQ(log.debug, (std::vector<std::string>{"file size: 0\n\n", "file size: 0\n\n"}));
}

TEST_F(PackOpen, EachJobReportsOnlyItsOwnSizes) {
  auto pack = small_pack();
  write_file(in, pack);
  Pakmora host;
  host.res_pic_compress(c(in), c(out), true);
  const int32_t compressed = int32_t(read_file(out).size());
  // Compression reports input and output sizes. The listing that follows must report its input
  // alone, with no output size left over from this job.
  EXPECT_EQ(log.debug.back(), "file size: " + std::to_string(pack.size()) + " -> " +
                                  std::to_string(compressed) + "\n\n");
  std::string listing = dir.file("list.txt");
  host.res_pic_dump(c(out), c(listing));
  EXPECT_EQ(log.debug.back(), "file size: " + std::to_string(compressed) + "\n\n");
}

}  // namespace
