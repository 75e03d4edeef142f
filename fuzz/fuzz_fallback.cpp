// Fuzz target over the fallback decoder compiled into our code (stb_image
// with our input guards), given what the helper would give it: only files
// that pass the header check and whose plan names it, and no more of the
// file than the helper maps. In the product the helper's RLIMIT_AS bounds
// what it may allocate; here the same bound is the decoder's own allocation
// limit, so a file that would run out of memory there is refused here
// instead of stopping the fuzzer. The first decoder is not here: it only
// ever runs in the limited helper process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fallback.h"
#include "Answer.h"
#include "Limits.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"

namespace {

// Pictures decoded here: larger claims are only checked, so that every run
// stays fast; the decoders' code is the same for a larger picture.
constexpr std::uint64_t kMostClaim = std::uint64_t{4} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The helper's header calls for the decoders this target holds: stb's, for
// SOIL and the fallback alike, as the helper gives them.
bool SmallDecodersSay(DecoderId id, const unsigned char* file, std::size_t size, int& w, int& h, int& c) {
  return (id == DecoderId::Soil || id == DecoderId::Fallback) && fallback::AnswerInfo(file, size, w, h, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The helper's real first step, then its decode as it would run it.
  const HeaderAnswer answer = AnswerHeader(data, size, SmallDecodersSay);
  std::uint64_t claim = 0;
  switch (answer.status) {
    case HeaderAnswer::kSized:
      if (!PictureBytes(answer.width, answer.height, static_cast<int>(answer.channels), claim)) return 0;
      break;
    case HeaderAnswer::kUnsized:
      claim = ClaimWithoutHeader(size);
      break;
    default:
      return 0;
  }
  if (claim > kMostClaim) return 0;
  const DecoderPlan& plan = answer.plan;
  bool named = false;
  for (std::size_t i = 0; i < plan.count; ++i) named = named || plan.order[i] == DecoderId::Fallback;
  if (!named) return 0;

  // The helper's private memory is 256 MiB for its heap and the decoder's
  // own tables, then the decoder's need for the picture: here that need,
  // and part of the base.
  constexpr std::uint64_t kBase = 256ull << 20, kTables = 64ull << 20;
  fallback::LimitAllocation(static_cast<std::size_t>(DecodeMemoryLimitBytes(claim, plan) - kBase + kTables));
  const std::size_t mapped = size;  // the whole file is the decoder's
  // A progressive JPEG in bands of one MCU row, so that even a small one
  // is decoded that way, and held to the same file in one band, and any
  // JPEG to the loader's own way over the whole where both read it, but for
  // a file whose segments end short or whose scans are read past their
  // data's end, which the loader's versions read each their own way.
  fallback::SetJpegBandBytes(1);
  int w = 0, h = 0, c = 0;
  unsigned char* p = fallback::Decode(data, mapped, w, h, c);
  const bool decoded = p != nullptr;
  const bool ownWay = fallback::JpegEndedShort() || fallback::JpegReadPastEnd();
  if (size >= 2 && data[0] == 0xFF) {
    const auto same = [&](const unsigned char* q, int qw, int qh, int qc) {
      return qw == w && qh == h && qc == c &&
             std::memcmp(p, q, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c)) == 0;
    };
    fallback::SetJpegBandBytes(std::size_t{64} << 20);
    int ow = 0, oh = 0, oc = 0;
    unsigned char* one = fallback::Decode(data, mapped, ow, oh, oc);
    Check((one != nullptr) == decoded && (one == nullptr || same(one, ow, oh, oc)));
    std::free(one);
    int ww = 0, wh = 0, wc = 0;
    unsigned char* whole = fallback::DecodeWhole(data, mapped, ww, wh, wc);
    Check(whole == nullptr || !decoded || ownWay || same(whole, ww, wh, wc));
    std::free(whole);
  }
  if (p != nullptr) {
    Check(w > 0 && h > 0 && c >= 1 && c <= 4);
    // The limits were worked out from the header: the picture must be the
    // one it claims, and a file without one must not turn into more than
    // its claim (a header our sniffer does not see, but the decoder reads).
    if (answer.status == HeaderAnswer::kSized) {
      Check(w == answer.width && h == answer.height);
    } else {
      Check(std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h) * static_cast<std::uint32_t>(c) <=
            claim);
    }
    // The parent copies every row: the buffer must hold them all.
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
    volatile unsigned char edge = p[0];
    edge = p[bytes - 1];
    (void)edge;
    std::free(p);
  }
  // The decoder's own header call, which sizes the answer when it comes
  // first, says the picture it decodes (a top-down BMP's height negative).
  int iw = 0, ih = 0, ic = 0;
  const bool told = fallback::Info(data, mapped, iw, ih, ic);
  if (decoded) Check(told && iw == w && (ih == h || ih == -h));
  return 0;
}
