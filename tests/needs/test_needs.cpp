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

#include <atomic>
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

#ifndef GREY_SANITIZED
// The private writable memory the process holds now (VmData).
std::uint64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}
#endif

#ifdef GREY_SANITIZED
// The sanitizers' own reservations count against RLIMIT_DATA, so there the
// decode's heap is weighed through the allocator's hooks instead: the most
// it held at once, in the child alone.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);

std::atomic<std::uint64_t> gHeld{0}, gMostHeld{0};

void Taken(const volatile void*, std::size_t n) {
  const std::uint64_t now = gHeld += n;
  std::uint64_t most = gMostHeld.load();
  while (now > most && !gMostHeld.compare_exchange_weak(most, now)) {
  }
}
void Given(const volatile void* p) { gHeld -= __sanitizer_get_allocated_size(p); }
#endif

// What a need a picture's width too low would still leave room for.
constexpr std::uint64_t kSlack = std::uint64_t{8} << 20;

class DecoderNeeds : public ::testing::TestWithParam<Need> {};

TEST_P(DecoderNeeds, ItsMostDemandingFileDecodesWithinIt) {
  const Need& n = GetParam();
  const std::string bytes = greytest::ReadFile(std::string(NEEDS_FILES) + "/" + n.file);
  ASSERT_FALSE(bytes.empty()) << n.file;
  std::uint64_t picture = 0;
  ASSERT_TRUE(PictureBytes(3000, 2000, 3, picture));
  n.prepare();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(120);
    const std::uint64_t room = DecoderMemoryNeed(n.decoder) * picture + kSlack;
#ifdef GREY_SANITIZED
    if (__sanitizer_install_malloc_and_free_hooks(Taken, Given) == 0) ::_exit(3);
#else
    const std::uint64_t most = DataBytes() + room;
    const rlimit r{most, most};
    if (::setrlimit(RLIMIT_DATA, &r) != 0) ::_exit(3);
#endif
    int w = 0, h = 0, c = 0;
    unsigned char* px = n.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c);
    if (px == nullptr) ::_exit(1);
    if (w != 3000 || h != 2000) ::_exit(2);
#ifdef GREY_SANITIZED
    if (gMostHeld.load() > room) ::_exit(4);
#endif
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << n.file << " ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << n.file << " (1: refused, 2: another size, 4: held more) under " << DecoderName(n.decoder)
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
