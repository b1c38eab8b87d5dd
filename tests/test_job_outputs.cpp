// SPDX-License-Identifier: MIT
// A C job refuses an output that a running C job of the process reads or
// writes: started from the other's progress callback it would write into
// that job's file while both report success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// The progress callback of the outer job: on its first call, starts a job
// of its own onto `target` and keeps what it returned.
struct Nested {
  std::string in, target;
  bool compress = true;
  int calls = 0, status = 1;
  std::string error;
  static int call(void *user, int, int, uint64_t, uint64_t) {
    auto *n = static_cast<Nested *>(user);
    if (n->calls++ == 0) {
      n->status = n->compress ? pakmora_compress_file(n->in.c_str(), n->target.c_str(), nullptr)
                              : pakmora_list_file(n->in.c_str(), n->target.c_str(), nullptr);
      n->error = pakmora_job_error();
    }
    return 1;
  }
};

std::vector<uint8_t> three_pictures() {
  using packmaker::PixelKind;
  return packmaker::build_pack(
      {packmaker::make_picture("a", 1, PixelKind::kNoise, 30, 20, 8, 8, 1),
       packmaker::make_picture("b", 11, PixelKind::kFlat, 9, 9, 4, 4, 2),
       packmaker::make_picture("c", 30, PixelKind::kPairs, 40, 3, 8, 8, 3)},
      0, 0);
}

TEST(JobOutputs, NestedJobOntoARunningJobsFileIsRefused) {
  TempDir dir;
  const std::string raw = dir.file("raw.pack"), out = dir.file("out.pack"),
                    other = dir.file("other.pack"), plain = dir.file("plain.pack");
  write_file(raw, three_pictures());
  // A link to the output (Wine makes none: that case is left out there).
  std::error_code no_link;
  std::filesystem::create_symlink(out, dir.file("link.pack"), no_link);
  ASSERT_EQ(pakmora_compress_file(raw.c_str(), plain.c_str(), nullptr), PAKMORA_OK);

  struct Case {
    const char *label;
    std::string target;
    bool compress;
    int want;
  } cases[] = {
      {"the outer job's output", out, true, PAKMORA_ERR_RUNNING},
      {"its output by another path", dir.file(".") + "/out.pack", true, PAKMORA_ERR_RUNNING},
      {"its output through a link", dir.file("link.pack"), true, PAKMORA_ERR_RUNNING},
      {"its input", raw, false, PAKMORA_ERR_RUNNING},
      {"a file of its own", other, true, PAKMORA_OK},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    if (no_link && k.target == dir.file("link.pack")) continue;
    std::remove(out.c_str());
    std::remove(other.c_str());
    Nested nested;
    nested.in = raw;
    nested.target = k.target;
    nested.compress = k.compress;
    pakmora_options o{};
    o.progress = &Nested::call;
    o.progress_user = &nested;
    ASSERT_EQ(pakmora_compress_file(raw.c_str(), out.c_str(), &o), PAKMORA_OK);
    EXPECT_EQ(nested.status, k.want);
    if (k.want == PAKMORA_ERR_RUNNING) {
      EXPECT_EQ(nested.error, k.target + ": a running job reads or writes it; this job is refused");
    }
    EXPECT_EQ(read_file(out), read_file(plain));  // the outer job's output alone
    EXPECT_EQ(read_file(raw), three_pictures());
    if (k.want == PAKMORA_OK) {
      EXPECT_EQ(read_file(other), read_file(plain));
    }
  }
  // Once the outer job has ended its files are free again.
  EXPECT_EQ(pakmora_compress_file(raw.c_str(), out.c_str(), nullptr), PAKMORA_OK);
  EXPECT_STREQ(pakmora_job_error(), "");
}

// A listing handed to a writer holds no output: a job inside its progress
// may write anywhere but onto its input.
TEST(JobOutputs, ListingToAWriterHoldsItsInputOnly) {
  TempDir dir;
  const std::string raw = dir.file("raw.pack"), out = dir.file("out.pack");
  write_file(raw, three_pictures());
  for (const std::string &target : {out, raw}) {
    Nested nested;
    nested.in = raw;
    nested.target = target;
    pakmora_options o{};
    o.progress = &Nested::call;
    o.progress_user = &nested;
    std::string text;
    auto take = [](void *user, const void *bytes, size_t n) {
      static_cast<std::string *>(user)->append(static_cast<const char *>(bytes), n);
      return 0;
    };
    ASSERT_EQ(pakmora_list_to(raw.c_str(), take, &text, &o), PAKMORA_OK);
    EXPECT_EQ(nested.status, target == raw ? PAKMORA_ERR_RUNNING : PAKMORA_OK) << target;
    EXPECT_FALSE(text.empty());
  }
}

}  // namespace
