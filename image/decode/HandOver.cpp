/*
 * Packs the outcome of a decode into a fixed 40-byte message, unpacks and checks it on the other
 * side, and lays the picture's rows into their final buffer. EncodeReport and ParseReport must
 * agree on every field offset. A RowPlacer takes its sizes from a report that passed the checks.
 * Rows then come in bulk through PlaceRow or as stream pieces through Take, which counts them and
 * calls PlaceRow itself.
 */
#include "HandOver.h"

#include <cstdint>
#include <cstring>

#include "Header.h"
#include "Rastrix.h"

namespace {

constexpr std::uint32_t kMagic = 0x31445247;  // "GRD1" in file order

void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

DecoderReport PictureReport(const unsigned char* pixels, int width, int height, int channels) {
  DecoderReport r;
  r.width = static_cast<std::uint32_t>(width);
  r.height = static_cast<std::uint32_t>(height);
  r.channels = static_cast<std::uint32_t>(channels);
  r.address = reinterpret_cast<std::uintptr_t>(pixels);
  // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, which would wrap in 32 bits.
  r.bytes = std::uint64_t{r.width} * r.height * r.channels;
  return r;
}

void EncodeReport(const DecoderReport& r, unsigned char out[kReportSize]) {
  Put32(out, kMagic);
  Put32(out + 4, r.status);
  Put32(out + 8, r.width);
  Put32(out + 12, r.height);
  Put32(out + 16, r.channels);
  // A zero word keeps the 64-bit fields on multiples of 8; ParseReport rejects any other value
  // here.
  Put32(out + 20, 0);
  Put64(out + 24, r.address);
  Put64(out + 32, r.bytes);
}

ReportKind ParseReport(const unsigned char* m, std::size_t size, DecoderReport& r) {
  // The default status equals kPicture, so callers must go by the returned kind, not by the fields
  // left in r.
  r = DecoderReport{};
  if (m == nullptr || size != kReportSize || Get32(m) != kMagic || Get32(m + 20) != 0) return ReportKind::Garbage;
  r.status = Get32(m + 4);
  r.width = Get32(m + 8);
  r.height = Get32(m + 12);
  r.channels = Get32(m + 16);
  r.address = Get64(m + 24);
  r.bytes = Get64(m + 32);
  if (r.status == DecoderReport::kRefused) {
    const bool empty = r.width == 0 && r.height == 0 && r.channels == 0 && r.address == 0 && r.bytes == 0;
    return empty ? ReportKind::Refused : ReportKind::Garbage;
  }
  if (r.status != DecoderReport::kPicture) return ReportKind::Garbage;
  if (r.width == 0 || r.height == 0 || r.channels < 1 || r.channels > 4 || r.address == 0) return ReportKind::Garbage;
  std::size_t own = 0, wide = 0;
  if (!ImageByteCount(r.width, r.height, r.channels, own) || own != r.bytes) return ReportKind::Garbage;
  // Grey grows when widened: 1000 x 1000 x 1 arrives as 1,000,000 bytes but needs 3,000,000, so
  // both counts must fit.
  if (!ImageByteCount(r.width, r.height, WideChannels(static_cast<int>(r.channels)), wide)) return ReportKind::Garbage;
  return ReportKind::Picture;
}

RowPlacer::RowPlacer(unsigned char* dest, std::uint32_t width, std::uint32_t height, std::uint32_t channels)
    : dest_(dest),
      width_(width),
      height_(height),
      channels_(channels),
      srcRow_(std::size_t{width} * channels),
      dstRow_(std::size_t{width} * static_cast<std::size_t>(WideChannels(static_cast<int>(channels)))) {
  partial_.reserve(srcRow_);
}

// With height 3, source row 0 lands in row 2. y must be below height_, or the unsigned subtraction
// wraps.
unsigned char* RowPlacer::DestRow(std::uint32_t y) const { return dest_ + std::size_t{height_ - 1 - y} * dstRow_; }

void RowPlacer::PlaceRow(std::uint32_t y, const unsigned char* src) const {
  unsigned char* d = DestRow(y);
  if (channels_ >= 3) {
    std::memcpy(d, src, srcRow_);
  } else if (channels_ == 1) {
    for (std::uint32_t x = 0; x < width_; ++x, d += 3) d[0] = d[1] = d[2] = src[x];
  } else {
    for (std::uint32_t x = 0; x < width_; ++x, d += 4, src += 2) {
      d[0] = d[1] = d[2] = src[0];
      d[3] = src[1];
    }
  }
}

// With 6-byte rows, pieces of 4 and 9 bytes go like this: 4 are kept, 2 complete row 0, 6 are
// placed directly as row 1 and 1 is kept. True does not mean the picture is finished; Complete
// tells that.
bool RowPlacer::Take(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    if (row_ == height_) return false;
    if (partial_.empty() && n >= srcRow_) {
      PlaceRow(row_++, p);
      p += srcRow_;
      n -= srcRow_;
      continue;
    }
    const std::size_t k = srcRow_ - partial_.size() < n ? srcRow_ - partial_.size() : n;
    partial_.insert(partial_.end(), p, p + k);
    p += k;
    n -= k;
    if (partial_.size() == srcRow_) {
      PlaceRow(row_++, partial_.data());
      partial_.clear();
    }
  }
  return true;
}
