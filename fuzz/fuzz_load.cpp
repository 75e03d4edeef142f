// Fuzz target over our own loading path: the header reading and its checks,
// the routing table, the fallback decoder compiled into our code and the
// hand-over (report parsing and row placement). The first decoder is not
// here: it only ever runs in the limited helper process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Fallback.h"
#include "HandOver.h"
#include "Protocol.h"
#include "Header.h"
#include "Route.h"

namespace {

// Pictures the fallback may decode here: the real path runs it in a process
// of its own under a memory limit; in-process, a small cap keeps the fuzzer
// away from out-of-memory reports that say nothing.
constexpr std::uint64_t kMostBytes = std::uint64_t{16} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The rows of a decoded picture through the same path as a helper's answer.
void HandOver(const unsigned char* pixels, int w, int h, int c, std::size_t piece) {
  const DecoderReport r = PictureReport(pixels, w, h, c);
  unsigned char message[kReportSize];
  EncodeReport(r, message);
  DecoderReport back;
  Check(ParseReport(message, sizeof message, back) == ReportKind::Picture);
  const std::size_t wide = static_cast<std::size_t>(WideChannels(c));
  std::vector<unsigned char> dest(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * wide);
  RowPlacer placer(dest.data(), back.width, back.height, back.channels);
  for (std::size_t at = 0; at < r.bytes; at += piece)
    Check(placer.Take(pixels + at, at + piece > r.bytes ? r.bytes - at : piece));
  Check(placer.Complete());
  // The top source row is the last destination row, widened.
  const unsigned char* top = dest.data() + static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(w) * wide;
  Check(top[0] == pixels[0]);
  if (c >= 3) Check(std::memcmp(top, pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(c)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 1. The input as a picture file.
  const PictureHeader header = ReadHeader(data, size);
  std::uint64_t claim = 0;
  const HeaderVerdict verdict = CheckHeader(header, claim);
  if (verdict == HeaderVerdict::Fits) FileTooShort(data, size, header);
  const DecoderChoice choice = ChooseDecoder(data, size);
  Check(choice == DecoderChoice::Soil || choice == DecoderChoice::Fallback);
  if (verdict == HeaderVerdict::Fits && claim <= kMostBytes) {
    int w = 0, h = 0, c = 0;
    if (unsigned char* p = fallback::Decode(data, size, w, h, c)) {
      Check(w > 0 && h > 0 && c >= 1 && c <= 4);
      if (std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h) * WideChannels(c) <=
          kMostBytes)
        HandOver(p, w, h, c, size % 97 + 1);
      std::free(p);
    }
  }

  // 2. The input as a helper's answer: a report, then the rows it sends.
  if (size >= kReportSize) {
    DecoderReport r;
    if (ParseReport(data, kReportSize, r) == ReportKind::Picture) {
      Check(r.width > 0 && r.height > 0 && r.channels >= 1 && r.channels <= 4);
      Check(r.bytes == std::uint64_t{r.width} * r.height * r.channels);
      const std::uint64_t wide = std::uint64_t{r.width} * r.height * WideChannels(static_cast<int>(r.channels));
      if (wide <= kMostBytes) {
        std::vector<unsigned char> dest(static_cast<std::size_t>(wide));
        RowPlacer placer(dest.data(), r.width, r.height, r.channels);
        const std::size_t rest = size - kReportSize;
        const bool fits = placer.Take(data + kReportSize, rest);
        Check(fits == (rest <= r.bytes));
        Check(placer.Complete() == (rest >= r.bytes));
      }
    }
  }
  return 0;
}
