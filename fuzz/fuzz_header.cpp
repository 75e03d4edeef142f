// Fuzz target over the helper's first step, what it answers of a file before
// any decoder sees it: the sniffer, our own header parsers, the DDS check,
// the variants no decoder reads, the short-file check, the limits that
// follow and the routing, and the answer they make. It must never read past
// what it was given. (The libraries' own header calls, which size the
// answer in the helper, are held to the decoded size by each decoder's
// target and fuzz_fallback.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Answer.h"
#include "Header.h"
#include "Limits.h"
#include "Rastrix.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"
#include "Unread.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const PictureHeader& a, const PictureHeader& b) {
  return a.known == b.known && a.width == b.width && a.height == b.height && a.channels == b.channels &&
         a.damaged == b.damaged;
}

bool Same(const DecoderPlan& a, const DecoderPlan& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i)
    if (a.order[i] != b.order[i]) return false;
  return true;
}

struct Verdict {
  PictureFormat format = PictureFormat::Unknown;
  PictureHeader header;
  bool ddsRefused = false;
  const char* unread = nullptr;
  HeaderVerdict fits = HeaderVerdict::Unknown;
  std::uint64_t claim = 0;
  bool tooShort = false;
  DecoderPlan plan;
};

// The header check and the routing, in the order greyscribe runs them.
Verdict Look(const Source& file) {
  Verdict v;
  v.format = SniffFormat(file.Head());
  Check(FormatName(v.format) != nullptr);
  v.header = ReadHeader(v.format, file);
  if (v.header.known) Check(v.header.channels >= 1 && v.header.channels <= 4 && !v.header.damaged);
  v.ddsRefused = DdsHeaderRefused(file);
  v.unread = UnreadVariant(v.format, file);
  v.fits = CheckHeader(v.header, v.claim);
  if (v.fits == HeaderVerdict::Fits) {
    Check(v.claim > 0 && v.claim <= MaxImageBytes);
    v.tooShort = FileTooShort(file, v.header);
  } else {
    v.claim = ClaimWithoutHeader(file.Size());
  }
  Check(DecodeCpuLimitSeconds(v.claim) > 0 && DecodeTimeLimitMs(v.claim) > 0);
  Check(kHeaderCpuSeconds + DecodeCpuLimitSeconds(v.claim) <= CpuCeilingSeconds());
  v.plan = PlanDecoders(v.format, file);
  if (v.plan.count > 0) Check(DecodeMemoryLimitBytes(v.claim, v.plan) >= v.claim);
  Check(DecodeMemoryLimitBytes(v.claim, v.plan) <= DataCeilingBytes());
  Check(v.plan.count <= DecoderPlan::kMostDecoders);
  for (std::size_t i = 0; i < v.plan.count; ++i) {
    Check(KnownDecoderId(static_cast<unsigned>(v.plan.order[i])));
    for (std::size_t j = 0; j < i; ++j) Check(v.plan.order[i] != v.plan.order[j]);
  }
  if (v.format == PictureFormat::Unknown) Check(v.plan.count > 0);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Verdict inMemory = Look(Source(data, size));
  Check(Same(ReadHeader(data, size), inMemory.header));
  const std::size_t route = MatchingRoute(data, size);
  Check(route <= RouteRowCount());
  if (route < RouteRowCount()) Check(RouteRowAt(route).matches != nullptr);
  ChooseDecoder(data, size);

  // The helper's answer says the same, in the order it is given.
  const HeaderAnswer a = AnswerHeader(data, size);
  Check(a.format == inMemory.format);
  if (inMemory.unread != nullptr) {
    Check(a.status == HeaderAnswer::kUnread && UnreadWords(a.unread) == inMemory.unread);
  } else if (inMemory.header.damaged || (a.format == PictureFormat::Dds && inMemory.ddsRefused)) {
    Check(a.status == HeaderAnswer::kBadHeader);
  } else if (inMemory.fits == HeaderVerdict::Refused) {
    std::uint64_t bytes = 0;
    Check(a.status == HeaderAnswer::kSized && !PictureBytes(a.width, a.height, static_cast<int>(a.channels), bytes));
  } else if (inMemory.tooShort) {
    Check(a.status == HeaderAnswer::kTooShort);
  } else {
    Check(a.status == (inMemory.fits == HeaderVerdict::Fits ? HeaderAnswer::kSized : HeaderAnswer::kUnsized) ||
          (a.status == HeaderAnswer::kNoPicture && (a.format == PictureFormat::Jpeg || a.format == PictureFormat::Bmp)) ||
          // A claim the data cannot back, which only the answer looks for.
          (a.status == HeaderAnswer::kTooShort && (a.format == PictureFormat::Png || a.format == PictureFormat::Jp2 ||
                                                    a.format == PictureFormat::Webp || a.format == PictureFormat::Heif)));
    if (a.status != HeaderAnswer::kTooShort) Check(Same(a.plan, inMemory.plan));
    unsigned char wire[kAnswerSize];
    EncodeAnswer(a, wire);
    HeaderAnswer back;
    Check(ParseAnswer(wire, sizeof wire, back));
  }
  return 0;
}
