/*
 * Turns the helper's command, its report and the release request into text or bytes and back, so
 * that parent and helper agree on each field. The command travels as decimal argv strings; the
 * report and the release request are byte arrays of fixed size, filled at fixed offsets so that
 * struct padding and host byte order play no part. ParseCommand and ParseReport reset their output
 * first and may leave it half filled when they refuse, so the result must be checked before a
 * field is used.
 */
#include "Protocol.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Header.h"
#include "Rastrix.h"

namespace {

constexpr std::uint32_t kMagic = 0x31445247;  // "GRD1" in file order

// Lowest byte first: 0x31445247 goes out as 47 52 44 31.
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t Get64(const unsigned char* p) {
  std::uint32_t lo = 0, hi = 0;
  ByteView(p, 8).Le32(0, lo);
  ByteView(p, 8).Le32(4, hi);
  // `hi` is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (std::uint64_t{hi} << 32) | lo;
}

// Decimal digits only, within 64 bits: strtoull's saturated maximum is no
// number the parent sent.
bool Number(const char* text, std::uint64_t& v) {
  // strtoull itself would skip leading blanks and take a sign, turning "-1" into a huge value, so
  // the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoull leaves errno alone on success; a stale ERANGE would refuse a good number.
  errno = 0;
  v = std::strtoull(text, &end, 10);
  return *end == '\0' && errno != ERANGE;
}


}  // namespace

std::vector<std::string> EncodeCommand(const HelperCommand& c) {
  std::string decoders;
  // Ids 3 and 7 give "3,7". An empty plan gives an empty string, which ParseCommand refuses.
  for (std::size_t i = 0; i < c.plan.count; ++i) {
    if (i > 0) decoders += ',';
    decoders += std::to_string(static_cast<unsigned>(c.plan.order[i]));
  }
  return {decoders, std::to_string(c.cpuSeconds), std::to_string(c.memoryBytes), std::to_string(c.fileBytes),
          std::to_string(c.parent)};
}

bool ParseCommand(int argc, const char* const* argv, HelperCommand& c) {
  c = HelperCommand{};
  if (argc != 6 || argv == nullptr) return false;
  // Each pass takes one id and the comma after it; "3,", "3,,7" and "3x" are all refused.
  for (const char* p = argv[1]; *p != '\0';) {
    std::uint64_t id = 0;
    char* end = nullptr;
    if (*p < '0' || *p > '9') return false;
    id = std::strtoull(p, &end, 10);
    // The cast drops high bits, so 4294967297 would look like 1; the test against 255 uses the
    // full value and also catches strtoull's saturated maximum. The count is tested before the
    // store below.
    if (!KnownDecoderId(static_cast<unsigned>(id)) || id > 255 || c.plan.count == DecoderPlan::kMostDecoders) return false;
    c.plan.order[c.plan.count++] = static_cast<DecoderId>(id);
    p = end;
    if (*p == ',') {
      ++p;
      if (*p == '\0') return false;
    } else if (*p != '\0') {
      return false;
    }
  }
  std::uint64_t parent = 0;
  // The pid is narrowed only after its range is checked; the comma expression then yields true.
  return c.plan.count > 0 && Number(argv[2], c.cpuSeconds) && Number(argv[3], c.memoryBytes) &&
         Number(argv[4], c.fileBytes) && Number(argv[5], parent) && parent > 0 && parent <= LLONG_MAX &&
         (c.parent = static_cast<long long>(parent), true);
}

void EncodeRelease(std::uint64_t copied, unsigned char out[kReleaseSize]) {
  out[0] = static_cast<unsigned char>(kRequestRelease);
  Put64(out + 1, copied);
}

std::uint64_t ParseRelease(const unsigned char bytes[kReleaseSize - 1]) { return Get64(bytes); }

DecoderReport PictureReport(const unsigned char* pixels, int width, int height, int channels) {
  DecoderReport r;
  r.width = static_cast<std::uint32_t>(width);
  r.height = static_cast<std::uint32_t>(height);
  r.channels = static_cast<std::uint32_t>(channels);
  r.address = reinterpret_cast<std::uintptr_t>(pixels);
  // Widened first: 40000 x 40000 x 4 is 6.4 billion, beyond 32 bits.
  r.bytes = std::uint64_t{r.width} * r.height * r.channels;
  return r;
}

// The report on the wire: the magic word, the five 32-bit fields of
// DecoderReport in order, then its two 64-bit ones.
constexpr std::size_t kWireFields = sizeof(std::uint32_t) + 5 * sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t);
// 4 + 20 + 16 = 40 bytes.
static_assert(kWireFields == kReportSize, "the report's layout and its size disagree");
static_assert(sizeof(DecoderReport::status) + sizeof(DecoderReport::width) + sizeof(DecoderReport::height) +
                      sizeof(DecoderReport::channels) + sizeof(DecoderReport::decoder) ==
                  5 * sizeof(std::uint32_t),
              "every 32-bit field of the report is on the wire");

void EncodeReport(const DecoderReport& r, unsigned char out[kReportSize]) {
  Put32(out, kMagic);
  Put32(out + 4, r.status);
  Put32(out + 8, r.width);
  Put32(out + 12, r.height);
  Put32(out + 16, r.channels);
  Put32(out + 20, r.decoder);
  Put64(out + 24, r.address);
  Put64(out + 32, r.bytes);
}

ReportKind ParseReport(const unsigned char* m, std::size_t size, DecoderReport& r) {
  r = DecoderReport{};
  // This check keeps every read below in bounds. Collect passes 41 when a byte follows the report,
  // which ends here.
  if (m == nullptr || size != kReportSize) return ReportKind::Garbage;
  const ByteView v(m, size);
  std::uint32_t magic = 0;
  v.Le32(0, magic);
  v.Le32(4, r.status);
  v.Le32(8, r.width);
  v.Le32(12, r.height);
  v.Le32(16, r.channels);
  v.Le32(20, r.decoder);
  r.address = Get64(m + 24);
  r.bytes = Get64(m + 32);
  if (magic != kMagic || (r.decoder != 0 && !KnownDecoderId(r.decoder))) return ReportKind::Garbage;
  if (r.status == DecoderReport::kRefused || r.status == DecoderReport::kOutOfMemory) {
    // A refusal that carries picture fields contradicts itself.
    const bool empty = r.width == 0 && r.height == 0 && r.channels == 0 && r.address == 0 && r.bytes == 0;
    if (!empty) return ReportKind::Garbage;
    return r.status == DecoderReport::kRefused ? ReportKind::Refused : ReportKind::OutOfMemory;
  }
  if (r.status != DecoderReport::kPicture) return ReportKind::Garbage;
  if (r.width == 0 || r.height == 0 || r.channels < 1 || r.channels > 4 || r.address == 0) return ReportKind::Garbage;
  std::size_t own = 0, wide = 0;
  // The count is recomputed, not believed: 100 x 50 x 3 must come with 15000.
  if (!ImageByteCount(r.width, r.height, r.channels, own) || own != r.bytes) return ReportKind::Garbage;
  if (!ImageByteCount(r.width, r.height, WideChannels(static_cast<int>(r.channels)), wide)) return ReportKind::Garbage;
  return ReportKind::Picture;
}
