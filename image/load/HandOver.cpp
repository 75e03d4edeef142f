/*
 * Take gathers the stream into whole source rows and counts them in row_, and PlaceRow widens each
 * into the slot DestRow picks, in a buffer this class never frees.
 */
#include "HandOver.h"

#include <cstdint>
#include <cstring>

#include "Header.h"
#include "Rastrix.h"

RowPlacer::RowPlacer(unsigned char* dest, std::uint32_t width, std::uint32_t height, std::uint32_t channels)
    : dest_(dest),
      width_(width),
      height_(height),
      channels_(channels),
      srcRow_(std::size_t{width} * channels),
      dstRow_(std::size_t{width} * static_cast<std::size_t>(WideChannels(static_cast<int>(channels)))) {
  partial_.reserve(srcRow_);
}

// Of 4 rows, source row 0 lands in row 3; y must be below height_, or the unsigned subtraction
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

bool RowPlacer::Take(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    if (row_ == height_) return false;
    // Whole rows skip partial_ only while no cut row waits there, since its missing bytes come
    // first.
    if (partial_.empty() && n >= srcRow_) {
      PlaceRow(row_++, p);
      p += srcRow_;
      n -= srcRow_;
      continue;
    }
    // With 12-byte rows and 5 bytes held, a piece of 20 gives 7 here, then 12 directly, and 1
    // waits.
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
