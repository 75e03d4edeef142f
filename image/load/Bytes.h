// The one way the loading path looks into a file's bytes: a view that answers
// false instead of reading past its end. Multi-byte numbers in both orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteView {
  const unsigned char* p = nullptr;
  std::size_t n = 0;

  ByteView() = default;
  ByteView(const unsigned char* bytes, std::size_t size) : p(bytes), n(bytes != nullptr ? size : 0) {}

  bool Has(std::size_t pos, std::size_t count) const { return pos <= n && count <= n - pos; }
  // The bytes [pos, pos + count), or an empty view when they are not all there.
  ByteView Sub(std::size_t pos, std::size_t count) const { return Has(pos, count) ? ByteView(p + pos, count) : ByteView(); }
  bool Starts(const void* sig, std::size_t len) const { return At(0, sig, len); }
  bool At(std::size_t pos, const void* sig, std::size_t len) const {
    return Has(pos, len) && std::memcmp(p + pos, sig, len) == 0;
  }
  bool Tag(std::size_t pos, const char* tag) const { return At(pos, tag, 4); }

  bool U8(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 1)) return false;
    v = p[pos];
    return true;
  }
  bool Le16(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 2)) return false;
    v = p[pos] | (unsigned{p[pos + 1]} << 8);
    return true;
  }
  bool Be16(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 2)) return false;
    v = (unsigned{p[pos]} << 8) | p[pos + 1];
    return true;
  }
  bool Le32(std::size_t pos, std::uint32_t& v) const {
    if (!Has(pos, 4)) return false;
    v = std::uint32_t{p[pos]} | (std::uint32_t{p[pos + 1]} << 8) | (std::uint32_t{p[pos + 2]} << 16) |
        (std::uint32_t{p[pos + 3]} << 24);
    return true;
  }
  bool Be32(std::size_t pos, std::uint32_t& v) const {
    if (!Has(pos, 4)) return false;
    v = (std::uint32_t{p[pos]} << 24) | (std::uint32_t{p[pos + 1]} << 16) | (std::uint32_t{p[pos + 2]} << 8) |
        std::uint32_t{p[pos + 3]};
    return true;
  }
  bool Be64(std::size_t pos, std::uint64_t& v) const {
    std::uint32_t hi = 0, lo = 0;
    if (!Be32(pos, hi) || !Be32(pos + 4, lo)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
};
