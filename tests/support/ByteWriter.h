// The integers of the files the tests make by hand, in either byte order:
// appended to the end, or set over bytes already there. `Bytes` is a
// std::string or a std::vector<unsigned char>; only the low 16 or 32 bits of
// `v` are written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace greytest {

namespace bytewriter {

template <class Bytes>
typename Bytes::value_type Byte(std::uint32_t v, int shift) {
  return static_cast<typename Bytes::value_type>((v >> shift) & 0xFF);
}

template <class Bytes>
void Append(Bytes& b, std::uint32_t v, int size, bool bigEndian) {
  for (int i = 0; i < size; ++i) b.push_back(Byte<Bytes>(v, 8 * (bigEndian ? size - 1 - i : i)));
}

// at() rather than [], so a test that sets past the end fails instead of
// writing out of bounds.
template <class Bytes>
void Set(Bytes& b, std::size_t at, std::uint32_t v, int size, bool bigEndian) {
  for (int i = 0; i < size; ++i) b.at(at + i) = Byte<Bytes>(v, 8 * (bigEndian ? size - 1 - i : i));
}

}  // namespace bytewriter

template <class Bytes>
void AppendLe16(Bytes& b, std::uint32_t v) { bytewriter::Append(b, v, 2, false); }
template <class Bytes>
void AppendLe32(Bytes& b, std::uint32_t v) { bytewriter::Append(b, v, 4, false); }
template <class Bytes>
void AppendBe16(Bytes& b, std::uint32_t v) { bytewriter::Append(b, v, 2, true); }
template <class Bytes>
void AppendBe32(Bytes& b, std::uint32_t v) { bytewriter::Append(b, v, 4, true); }

template <class Bytes>
void SetLe16(Bytes& b, std::size_t at, std::uint32_t v) { bytewriter::Set(b, at, v, 2, false); }
template <class Bytes>
void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) { bytewriter::Set(b, at, v, 4, false); }
template <class Bytes>
void SetBe16(Bytes& b, std::size_t at, std::uint32_t v) { bytewriter::Set(b, at, v, 2, true); }
template <class Bytes>
void SetBe32(Bytes& b, std::size_t at, std::uint32_t v) { bytewriter::Set(b, at, v, 4, true); }

}  // namespace greytest
