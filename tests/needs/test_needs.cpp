// The memory need each decoder's row states is enough for what it takes:
// the helper's decode gets RLIMIT_DATA of 256 MiB plus the need times the
// picture, and a need set too low shows only on pictures larger than those
// 256 MiB, as a valid file refused. Here the slack is small, so that a
// picture of 18 MB shows a need a picture below what the decoder takes.
// (The figures themselves, some with a picture's margin, were measured on
// large pictures: bench/memory_formats.sh.)
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cctype>
#include <string>

#include "Fallback.h"
#include "Fixtures.h"
#include "Jp2.h"
#include "Jxl.h"
#include "Limits.h"
#include "Route.h"
#include "Webp.h"
#include "XSession.h"

namespace {

using DecodeFn = unsigned char* (*)(const unsigned char*, std::size_t, int&, int&, int&);

void Nothing() {}

struct Need {
  const char* file;
  DecoderId decoder;
  void (*prepare)();
  DecodeFn decode;
};

// The private writable memory the process holds now (VmData).
std::uint64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// What a need a picture's width too low would still leave room for.
constexpr std::uint64_t kSlack = std::uint64_t{8} << 20;

class DecoderNeeds : public ::testing::TestWithParam<Need> {};

TEST_P(DecoderNeeds, ItsMostDemandingFileDecodesWithinIt) {
#ifdef GREY_SANITIZED
  GTEST_SKIP() << "the sanitizers' own reservations count against RLIMIT_DATA";
#endif
  const Need& n = GetParam();
  const std::string bytes = greytest::ReadFile(std::string(NEEDS_FILES) + "/" + n.file);
  ASSERT_FALSE(bytes.empty()) << n.file;
  std::uint64_t picture = 0;
  ASSERT_TRUE(PictureBytes(3000, 2000, 3, picture));
  n.prepare();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    const std::uint64_t most = DataBytes() + DecoderMemoryNeed(n.decoder) * picture + kSlack;
    const rlimit r{most, most};
    if (::setrlimit(RLIMIT_DATA, &r) != 0) ::_exit(3);
    int w = 0, h = 0, c = 0;
    unsigned char* px = n.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c);
    if (px == nullptr) ::_exit(1);
    ::_exit(w == 3000 && h == 2000 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << n.file << " ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << n.file << " (1: refused, 2: another size) under " << DecoderName(n.decoder)
                                    << "'s need of " << DecoderMemoryNeed(n.decoder) << " x the picture";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecoderNeeds,
    ::testing::Values(Need{"bands-progressive-444.jpg", DecoderId::Fallback, Nothing, fallback::Decode},
                      Need{"bands.hdr", DecoderId::Fallback, Nothing, fallback::Decode},
                      Need{"bands-lossless.jxl", DecoderId::Jxl, jxl::Prepare, jxl::Decode},
                      Need{"bands-lossless.webp", DecoderId::Webp, webp::Prepare, webp::Decode},
                      Need{"bands-irreversible.jp2", DecoderId::Jp2, jp2::Prepare, jp2::Decode}),
    [](const ::testing::TestParamInfo<Need>& i) {
      std::string name = std::string(DecoderName(i.param.decoder)) + "_" + i.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
