/*
 * Turns the messages between the parent and the decoder helper into fixed-size byte arrays and
 * back, low byte first on any machine. The encoders and parsers share no state, only byte offsets,
 * so a field moved in one has to move in its partner. A run goes from the command line to the
 * answer, then the decode request, and ends in a report, which progress messages may precede. The
 * struct parsers reset their result first, so a refused message leaves nothing from an earlier
 * call.
 */
#include "Protocol.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Limits.h"
#include "Unread.h"
#include "Rastrix.h"

namespace {

constexpr std::uint32_t kMagic = 0x31445247;  // "GRD1" in file order

// Shifting rather than copying memory keeps the order fixed: 0x31445247 goes out as 47 52 44 31.
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const unsigned char* p) {
  std::uint32_t v = 0;
  ByteView(p, 4).Le32(0, v);
  return v;
}
std::uint64_t Get64(const unsigned char* p) {
  std::uint32_t lo = 0, hi = 0;
  ByteView(p, 8).Le32(0, lo);
  ByteView(p, 8).Le32(4, hi);
  return (std::uint64_t{hi} << 32) | lo;
}

// Decimal digits only, within 64 bits: strtoull's saturated maximum is no
// number the parent sent.
bool Number(const char* text, std::uint64_t& v) {
  // strtoull by itself skips spaces and takes a sign, turning "-1" into 18446744073709551615, so
  // the first character has to be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  v = std::strtoull(text, &end, 10);
  return *end == '\0' && errno != ERANGE;
}


}  // namespace

std::vector<std::string> EncodeCommand(const HelperCommand& c) {
  if (c.wholeRow) return {std::to_string(c.parent), "whole-row"};
  return {std::to_string(c.parent)};
}

bool ParseCommand(int argc, const char* const* argv, HelperCommand& c) {
  c = HelperCommand{};
  std::uint64_t parent = 0;
  // argv[0] counts too, so one or two arguments make argc 2 or 3. The upper bound keeps the cast
  // to long long below from going negative.
  if ((argc != 2 && argc != 3) || argv == nullptr || !Number(argv[1], parent) || parent == 0 || parent > LLONG_MAX)
    return false;
  if (argc == 3 && std::strcmp(argv[2], "whole-row") != 0) return false;
  c.parent = static_cast<long long>(parent);
  c.wholeRow = argc == 3;
  return true;
}

void EncodeDecode(const DecoderPlan& plan, unsigned char out[kDecodeSize], std::uint64_t sharedBytes) {
  out[0] = static_cast<unsigned char>(kRequestDecode);
  out[1] = static_cast<unsigned char>(plan.count);
  // Byte 0 is the request, 1 the count, 2 to 5 the ids and 6 to 13 the shared size, 14 in all.
  // Unused ids go out as 0 because ParsePlan refuses anything else there.
  for (std::size_t i = 0; i < DecoderPlan::kMostDecoders; ++i)
    out[2 + i] = i < plan.count ? static_cast<unsigned char>(plan.order[i]) : 0;
  Put64(out + 2 + DecoderPlan::kMostDecoders, sharedBytes);
}

namespace {
// A plan on the wire: its count, then kMostDecoders ids, those past the
// count 0. `empty` says whether a plan of no decoder is one.
bool ParsePlan(const unsigned char* p, bool empty, DecoderPlan& plan) {
  plan = DecoderPlan{};
  const unsigned count = p[0];
  if (count > DecoderPlan::kMostDecoders || (count == 0 && !empty)) return false;
  for (std::size_t i = 0; i < DecoderPlan::kMostDecoders; ++i) {
    const unsigned id = p[1 + i];
    // With a count of 2, the first two ids must be in the table and the last two must be 0.
    if (i < count ? !KnownDecoderId(id) : id != 0) return false;
    if (i < count) plan.order[i] = static_cast<DecoderId>(id);
  }
  // Set last, so a refused plan still counts no decoders even if some ids were already stored.
  plan.count = count;
  return true;
}

void PutPlan(unsigned char* p, const DecoderPlan& plan) {
  p[0] = static_cast<unsigned char>(plan.count);
  for (std::size_t i = 0; i < DecoderPlan::kMostDecoders; ++i)
    p[1 + i] = i < plan.count ? static_cast<unsigned char>(plan.order[i]) : 0;
}

constexpr std::uint32_t kAnswerMagic = 0x31485247;  // "GRH1" in file order
}  // namespace

bool ParseDecode(const unsigned char bytes[kDecodeSize - 1], DecoderPlan& plan, std::uint64_t& sharedBytes) {
  // The request byte is already taken off, so the size sits at 5 here and at 6 in EncodeDecode.
  sharedBytes = Get64(bytes + 1 + DecoderPlan::kMostDecoders);
  return ParsePlan(bytes, false, plan) && sharedBytes <= MaxImageBytes;
}

bool ParseDecode(const unsigned char bytes[kDecodeSize - 1], DecoderPlan& plan) {
  std::uint64_t sharedBytes = 0;
  return ParseDecode(bytes, plan, sharedBytes);
}

// The answer on the wire: the magic word, status, format, channels, the
// plan (its count, its ids), the variant not read, 2 bytes of zeros, width
// and height.
void EncodeAnswer(const HeaderAnswer& a, unsigned char out[kAnswerSize]) {
  // Clears bytes 22 and 23, which no field fills and ParseAnswer requires to be 0.
  std::memset(out, 0, kAnswerSize);
  Put32(out, kAnswerMagic);
  Put32(out + 4, a.status);
  Put32(out + 8, static_cast<std::uint32_t>(a.format));
  Put32(out + 12, a.channels);
  PutPlan(out + 16, a.plan);
  out[21] = static_cast<unsigned char>(a.unread);
  Put64(out + 24, static_cast<std::uint64_t>(a.width));
  Put64(out + 32, static_cast<std::uint64_t>(a.height));
}

bool ParseAnswer(const unsigned char* m, std::size_t size, HeaderAnswer& a) {
  a = HeaderAnswer{};
  if (m == nullptr || size != kAnswerSize) return false;
  const ByteView v(m, size);
  std::uint32_t magic = 0, format = 0;
  v.Le32(0, magic);
  v.Le32(4, a.status);
  v.Le32(8, format);
  v.Le32(12, a.channels);
  if (magic != kAnswerMagic || a.status > HeaderAnswer::kUnread || format > kLastFormat || a.channels > 4)
    return false;
  a.unread = m[21];
  // The two must agree: kUnread needs a variant that UnreadWords knows, and with another status a
  // known variant is refused.
  if ((a.status == HeaderAnswer::kUnread) != (UnreadWords(a.unread) != nullptr)) return false;
  if (m[22] != 0 || m[23] != 0 || !ParsePlan(m + 16, true, a.plan)) return false;
  a.format = static_cast<PictureFormat>(format);
  // The sizes are the header's claim and are not range-checked here; a negative one comes back
  // negative from its 64 bits.
  a.width = static_cast<long long>(Get64(m + 24));
  a.height = static_cast<long long>(Get64(m + 32));
  return true;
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
  // An address in the process that made the report: to a reader in another process it is a number,
  // not a pointer to follow.
  r.address = reinterpret_cast<std::uintptr_t>(pixels);
  // Widening the first factor makes the whole product 64-bit: 65536 by 65536 by 1 would wrap to 0
  // in 32 bits.
  r.bytes = std::uint64_t{r.width} * r.height * r.channels;
  return r;
}

// The report on the wire: the magic word, the five 32-bit fields of
// DecoderReport in order, then its two 64-bit ones.
constexpr std::size_t kWireFields = sizeof(std::uint32_t) + 5 * sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t);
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
  if (r.status == DecoderReport::kRefused || r.status == DecoderReport::kOutOfMemory ||
      r.status == DecoderReport::kElsewhere) {
    const bool empty = r.width == 0 && r.height == 0 && r.channels == 0 && r.address == 0 && r.bytes == 0;
    if (!empty) return ReportKind::Garbage;
    if (r.status == DecoderReport::kElsewhere) return r.decoder != 0 ? ReportKind::Elsewhere : ReportKind::Garbage;
    return r.status == DecoderReport::kRefused ? ReportKind::Refused : ReportKind::OutOfMemory;
  }
  const bool inPlace = r.status == DecoderReport::kInPlace;
  if (r.status != DecoderReport::kPicture && !inPlace) return ReportKind::Garbage;
  if (r.width == 0 || r.height == 0 || r.channels < 1 || r.channels > 4) return ReportKind::Garbage;
  // The conditional binds looser than ||, so in place both the address and the channels are
  // tested, otherwise the address alone.
  if (inPlace ? r.address != 0 || r.channels < 3 : r.address == 0) return ReportKind::Garbage;
  // Its own bytes are the product; widened, it passes the one size rule.
  std::uint64_t wide = 0;
  // A 100 by 50 picture of 3 channels must say 15000 bytes. PictureBytes is asked only for its
  // verdict; wide is dropped.
  if (std::uint64_t{r.width} * r.height * r.channels != r.bytes ||
      !PictureBytes(r.width, r.height, static_cast<int>(r.channels), wide))
    return ReportKind::Garbage;
  return inPlace ? ReportKind::InPlace : ReportKind::Picture;
}

namespace {
// Reports and progress messages are both 40 bytes, so the first word tells them apart.
constexpr std::uint32_t kProgressMagic = 0x31505247;  // "GRP1" in file order
}

void EncodeProgress(std::uint32_t rows, unsigned char out[kReportSize]) {
  std::memset(out, 0, kReportSize);
  Put32(out, kProgressMagic);
  Put32(out + 4, rows);
}

bool ParseProgress(const unsigned char* m, std::size_t size, std::uint32_t& rows) {
  // The size is tested before Get32 reads the first four bytes. rows is written only on success.
  if (m == nullptr || size != kReportSize || Get32(m) != kProgressMagic) return false;
  for (std::size_t i = 8; i < kReportSize; ++i)
    if (m[i] != 0) return false;
  rows = Get32(m + 4);
  return true;
}
