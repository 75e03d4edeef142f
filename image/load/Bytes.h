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

// The header of one box of the ISO base-media layout (HEIF, JPEG 2000 and
// JPEG XL containers): its type, its whole size and the size of its header
// (8, or 16 with a 64-bit size).
struct BoxHeader {
  char type[4] = {};
  std::uint64_t size = 0;
  std::uint64_t header = 0;
  bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The box header at `pos` of a view, in a box or file that has `rest` bytes
// from `pos` on (a size of 0 runs to its end); false when it is cut short or
// its size does not fit them. Every box walk reads its headers here.
inline bool ParseBoxHeader(ByteView v, std::size_t pos, std::uint64_t rest, BoxHeader& out) {
  std::uint32_t size32 = 0;
  if (!v.Be32(pos, size32) || !v.Has(pos + 4, 4)) return false;
  std::memcpy(out.type, v.p + pos + 4, 4);
  out.size = size32;
  out.header = 8;
  if (size32 == 1) {
    if (!v.Be64(pos + 8, out.size)) return false;
    out.header = 16;
  } else if (size32 == 0) {
    out.size = rest;
  }
  return out.size >= out.header && out.size <= rest;
}

// One box inside a view: its header and its body. `pos` moves past it.
struct ViewBox {
  BoxHeader header;
  ByteView body;
  bool Is(const char* t) const { return header.Is(t); }
};
inline bool NextBox(ByteView v, std::size_t& pos, ViewBox& box) {
  if (pos > v.n || !ParseBoxHeader(v, pos, v.n - pos, box.header)) return false;
  box.body = v.Sub(pos + static_cast<std::size_t>(box.header.header),
                   static_cast<std::size_t>(box.header.size - box.header.header));
  pos += static_cast<std::size_t>(box.header.size);
  return true;
}
