// A file as the header check sees it: bytes read by offset from the helper's
// mapping of the whole file (or, in the tests and fuzz targets, a buffer),
// the one way every check reads them, so that no two checks can see two
// different files. A check reads the few pieces it needs: every Source has
// a budget of bytes it will hand out, and a read past it fails like a short
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Bytes.h"

class Source;
// The box header at `pos`; false when it is cut short or its size does not fit the file.
bool ReadBoxHeader(const Source& file, std::uint64_t pos, BoxHeader& out);

class Source {
 public:
  // The first bytes, free to read; most formats' headers lie in them.
  static constexpr std::size_t kHeadBytes = 64 * 1024;
  // All that one header check may read past the head; every read counts at
  // least kReadCost bytes, so the number of reads is bounded too.
  static constexpr std::size_t kBudgetBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kReadCost = 64;

  Source(const unsigned char* bytes, std::size_t size);

  std::uint64_t Size() const { return size_; }
  // The first min(Size(), kHeadBytes) bytes.
  ByteView Head() const { return Prefix(kHeadBytes); }
  // All of it.
  ByteView Whole() const { return ByteView(bytes_, static_cast<std::size_t>(size_)); }
  // The first `most` bytes, or all there are.
  ByteView Prefix(std::size_t most) const {
    return ByteView(bytes_, size_ < most ? static_cast<std::size_t>(size_) : most);
  }

  // n bytes at offset into out: false when the file holds fewer (a short
  // file) or the budget is spent.
  bool Read(std::uint64_t offset, std::size_t n, unsigned char* out) const;
  bool Read(std::uint64_t offset, std::size_t n, std::vector<unsigned char>& out) const;
  // Numbers at an offset, as ByteView reads them from a buffer.
  bool U8(std::uint64_t offset, unsigned& v) const;
  bool Be16(std::uint64_t offset, unsigned& v) const;
  bool Le16(std::uint64_t offset, unsigned& v) const;
  bool Be32(std::uint64_t offset, std::uint32_t& v) const;
  bool Le32(std::uint64_t offset, std::uint32_t& v) const;
  bool At(std::uint64_t offset, const void* sig, std::size_t len) const;

 private:
  const unsigned char* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  mutable std::size_t spent_ = 0;
};
