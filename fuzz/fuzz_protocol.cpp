// Fuzz target over how greyscribe and its decoder helper speak: the report
// and the header answer the parent parses (they come from a process that has
// just read hostile bytes, so they are untrusted too), the rows that follow
// the report in pieces of any size, and the command line and decode request
// the helper parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HandOver.h"
#include "Limits.h"
#include "Protocol.h"
#include "Rastrix.h"

namespace {

// Pictures placed here; larger reports are only parsed.
constexpr std::uint64_t kMostBytes = std::uint64_t{4} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const DecoderPlan& a, const DecoderPlan& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i)
    if (a.order[i] != b.order[i]) return false;
  return true;
}

// The rows of a picture report through RowPlacer, in pieces whose sizes the
// input picks, against the placement worked out pixel by pixel.
void PlaceRows(const DecoderReport& r, const std::uint8_t* rows, std::size_t n, const std::uint8_t* cuts,
               std::size_t cutCount) {
  const std::uint32_t wide = static_cast<std::uint32_t>(WideChannels(static_cast<int>(r.channels)));
  const std::uint64_t destBytes = std::uint64_t{r.width} * r.height * wide;
  if (destBytes > kMostBytes) return;
  std::vector<unsigned char> dest(static_cast<std::size_t>(destBytes), 0xA5);
  RowPlacer placer(dest.data(), r.width, r.height, r.channels);
  Check(placer.SourceRowBytes() == std::size_t{r.width} * r.channels);
  Check(placer.DestRowBytes() == std::size_t{r.width} * wide);
  std::size_t at = 0, cut = 0;
  bool fits = true;
  while (at < n && fits) {
    std::size_t piece = cutCount > 0 ? std::size_t{cuts[cut++ % cutCount]} * 7 + 1 : n;
    if (piece > n - at) piece = n - at;
    fits = placer.Take(rows + at, piece);
    if (fits) at += piece;
  }
  Check(fits == (n <= r.bytes));
  Check(placer.Complete() == (n >= r.bytes));
  // Every complete row is in its bottom-up place, widened.
  const std::size_t complete = (fits ? n : static_cast<std::size_t>(r.bytes)) / placer.SourceRowBytes();
  for (std::size_t y = 0; y < complete; ++y) {
    const unsigned char* src = rows + y * placer.SourceRowBytes();
    const unsigned char* d = dest.data() + (r.height - 1 - y) * placer.DestRowBytes();
    Check(d == placer.DestRow(static_cast<std::uint32_t>(y)));
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const unsigned char* s = src + std::size_t{x} * r.channels;
      const unsigned char* p = d + std::size_t{x} * wide;
      if (r.channels >= 3) {
        Check(std::memcmp(p, s, r.channels) == 0);
      } else {
        Check(p[0] == s[0] && p[1] == s[0] && p[2] == s[0]);
        if (r.channels == 2) Check(p[3] == s[1]);
      }
    }
  }
}

void Report(const std::uint8_t* data, std::size_t size) {
  if (size < kReportSize) return;
  DecoderReport r;
  const ReportKind kind = ParseReport(data, kReportSize, r);
  // Progress is never a report, and encodes back to itself.
  std::uint32_t rows = 0;
  if (ParseProgress(data, kReportSize, rows)) {
    Check(kind == ReportKind::Garbage);
    unsigned char again[kReportSize];
    EncodeProgress(rows, again);
    Check(std::memcmp(again, data, kReportSize) == 0);
  }
  // Only a report of exactly its size is one.
  DecoderReport other;
  Check(ParseReport(data, kReportSize - 1, other) == ReportKind::Garbage);
  if (size > kReportSize) Check(ParseReport(data, kReportSize + 1, other) == ReportKind::Garbage);
  if (kind == ReportKind::Garbage) return;
  // What parses, encodes back to the same bytes.
  unsigned char again[kReportSize];
  EncodeReport(r, again);
  Check(std::memcmp(again, data, kReportSize) == 0);
  // A picture in place: no address, the image model's channels, its bytes.
  if (kind == ReportKind::InPlace)
    Check(r.address == 0 && r.channels >= 3 && r.channels <= 4 &&
          r.bytes == std::uint64_t{r.width} * r.height * r.channels && r.width > 0 && r.height > 0);
  if (kind != ReportKind::Picture) return;
  Check(r.width > 0 && r.height > 0 && r.channels >= 1 && r.channels <= 4 && r.address != 0);
  Check(r.bytes == std::uint64_t{r.width} * r.height * r.channels);
  const std::size_t rest = size - kReportSize;
  // The first byte after the report picks the piece sizes; the rows follow.
  const std::size_t cutCount = rest > 0 ? data[kReportSize] % 8 : 0;
  if (rest < 1 + cutCount) return;
  PlaceRows(r, data + kReportSize + 1 + cutCount, rest - 1 - cutCount, data + kReportSize + 1, cutCount);
}

// The input as a command line: arguments split at NUL bytes.
void Command(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"greydecode"};
  std::string arg;
  for (std::size_t i = 0; i < size && args.size() < 16; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (args.size() < 16) args.push_back(arg);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  HelperCommand c;
  if (!ParseCommand(static_cast<int>(argv.size()), argv.data(), c)) return;
  Check(c.parent > 0);
  // What the helper accepts is what the parent could have sent.
  const std::vector<std::string> sent = EncodeCommand(c);
  std::vector<const char*> back{"greydecode"};
  for (const std::string& a : sent) back.push_back(a.c_str());
  HelperCommand again;
  Check(ParseCommand(static_cast<int>(back.size()), back.data(), again) && again.parent == c.parent);
}

// The input as the helper's header answer, which the parent parses, and as
// the decode request, which the helper parses: what parses encodes back to
// the same bytes, and says only what either side could mean.
void Answer(const std::uint8_t* data, std::size_t size) {
  HeaderAnswer a;
  if (size >= kAnswerSize && ParseAnswer(data, kAnswerSize, a)) {
    HeaderAnswer other;
    Check(!ParseAnswer(data, kAnswerSize - 1, other));
    if (size > kAnswerSize) Check(!ParseAnswer(data, kAnswerSize + 1, other));
    Check(a.status <= HeaderAnswer::kUnread && a.channels <= 4 && a.plan.count <= DecoderPlan::kMostDecoders);
    for (std::size_t i = 0; i < a.plan.count; ++i) Check(KnownDecoderId(static_cast<unsigned>(a.plan.order[i])));
    unsigned char again[kAnswerSize];
    EncodeAnswer(a, again);
    Check(std::memcmp(again, data, kAnswerSize) == 0);
  }
  DecoderPlan plan;
  std::uint64_t shared = 0;
  if (size >= kDecodeSize - 1 && ParseDecode(data, plan, shared)) {
    Check(plan.count >= 1 && plan.count <= DecoderPlan::kMostDecoders && shared <= MaxImageBytes);
    unsigned char again[kDecodeSize];
    EncodeDecode(plan, again, shared);
    Check(again[0] == static_cast<unsigned char>(kRequestDecode) && std::memcmp(again + 1, data, kDecodeSize - 1) == 0);
    DecoderPlan back;
    std::uint64_t sharedBack = 0;
    Check(ParseDecode(again + 1, back, sharedBack) && Same(back, plan) && sharedBack == shared);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Report(data, size);
  Command(data, size);
  Answer(data, size);
  return 0;
}
