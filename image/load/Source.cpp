/*
 * Hands out bytes of an in-memory file by offset, within its bounds and a budget. The number
 * readers, the signature test and the box header reader all end in the raw-pointer Read, which
 * alone changes spent_, so they draw on one allowance per Source. Reads are const yet use that
 * allowance up, so the same call can succeed early and fail later.
 */
#include "Source.h"

#include <cstring>

Source::Source(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(bytes != nullptr ? size : 0) {}

bool Source::Read(std::uint64_t offset, std::size_t n, unsigned char* out) const {
  // The first test keeps size_ - offset from wrapping, and no sum is formed that a huge offset
  // could overflow.
  if (offset > size_ || n > size_ - offset) return false;
  if (n == 0) return true;
  if (offset + n <= kHeadBytes) {
    std::memcpy(out, bytes_ + offset, n);
    return true;
  }
  // A read crossing the head's end pays for all its bytes: 100 at offset 65500 cost 100, while 2
  // at 70000 cost 64.
  const std::size_t cost = n < kReadCost ? kReadCost : n;
  if (cost > kBudgetBytes - spent_) return false;  // spent_ never passes the budget
  spent_ += cost;
  std::memcpy(out, bytes_ + offset, n);
  return true;
}

namespace {
template <typename T, typename F>
bool Number(const Source& s, std::uint64_t offset, std::size_t n, T& v, F decode) {
  unsigned char b[8];
  if (!s.Read(offset, n, b)) return false;
  return decode(ByteView(b, n), v);
}
}  // namespace

bool Source::U8(std::uint64_t o, unsigned& v) const {
  return Number(*this, o, 1, v, [](ByteView b, unsigned& x) { return b.U8(0, x); });
}
bool Source::Be16(std::uint64_t o, unsigned& v) const {
  return Number(*this, o, 2, v, [](ByteView b, unsigned& x) { return b.Be16(0, x); });
}
bool Source::Le16(std::uint64_t o, unsigned& v) const {
  return Number(*this, o, 2, v, [](ByteView b, unsigned& x) { return b.Le16(0, x); });
}
bool Source::Be32(std::uint64_t o, std::uint32_t& v) const {
  return Number(*this, o, 4, v, [](ByteView b, std::uint32_t& x) { return b.Be32(0, x); });
}
bool Source::Le32(std::uint64_t o, std::uint32_t& v) const {
  return Number(*this, o, 4, v, [](ByteView b, std::uint32_t& x) { return b.Le32(0, x); });
}
bool Source::At(std::uint64_t o, const void* sig, std::size_t len) const {
  std::vector<unsigned char> b;
  return len <= 64 && Read(o, len, b) && std::memcmp(b.data(), sig, len) == 0;
}

bool Source::Read(std::uint64_t offset, std::size_t n, std::vector<unsigned char>& out) const {
  out.resize(n);
  if (Read(offset, n, out.data())) return true;
  out.clear();
  return false;
}

bool ReadBoxHeader(const Source& file, std::uint64_t pos, BoxHeader& out) {
  if (pos >= file.Size()) return false;
  unsigned char h[16];
  // With 8 to 15 bytes left, only 8 are read; with fewer, Read fails.
  const std::size_t want = file.Size() - pos >= 16 ? 16 : 8;
  return file.Read(pos, want, h) && ParseBoxHeader(ByteView(h, want), 0, file.Size() - pos, out);
}
