// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Jxl.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jxl {

namespace {

const unsigned char kBare[] = {0xFF, 0x0A};
const unsigned char kBoxed[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The codestream's fields are packed least significant bit first.
class Bits {
 public:
  explicit Bits(ByteView v) : v_(v) {}
  bool Read(unsigned count, std::uint32_t& out) {
    out = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (bit_ / 8 >= v_.n) return false;
      out |= std::uint32_t{(v_.p[bit_ / 8] >> (bit_ % 8)) & 1u} << i;
      ++bit_;
    }
    return true;
  }
  bool Bool(bool& b) {
    std::uint32_t v = 0;
    if (!Read(1, v)) return false;
    b = v != 0;
    return true;
  }
  bool Skip(std::uint64_t count) {
    if (count > std::uint64_t{v_.n} * 8 - bit_) return false;
    bit_ += static_cast<std::size_t>(count);
    return true;
  }

 private:
  ByteView v_;
  std::size_t bit_ = 0;
};

// One of the four ways a U32 field is coded: a constant (bits 0) or `bits`
// bits plus an offset.
struct Way {
  unsigned bits;
  std::uint32_t offset;
};

bool U32(Bits& r, Way a, Way b, Way c, Way d, std::uint32_t& out) {
  std::uint32_t sel = 0, v = 0;
  if (!r.Read(2, sel)) return false;
  const Way w = sel == 0 ? a : sel == 1 ? b : sel == 2 ? c : d;
  if (!r.Read(w.bits, v)) return false;
  out = v + w.offset;
  return true;
}

bool Enum(Bits& r, std::uint32_t& out) { return U32(r, {0, 0}, {0, 1}, {4, 2}, {6, 18}, out); }

// Width and height of a SizeHeader (PreviewHeader when `preview`).
bool Size(Bits& r, bool preview, std::uint64_t& w, std::uint64_t& h) {
  bool div8 = false;
  std::uint32_t v = 0, ratio = 0;
  if (!r.Bool(div8)) return false;
  auto one = [&](std::uint64_t& out) {
    if (div8) {
      if (preview) {
        if (!U32(r, {0, 16}, {0, 32}, {5, 1}, {9, 33}, v)) return false;
        out = std::uint64_t{v} * 8;
      } else {
        if (!r.Read(5, v)) return false;
        out = (std::uint64_t{v} + 1) * 8;
      }
    } else if (preview) {
      if (!U32(r, {6, 1}, {8, 65}, {10, 321}, {12, 1345}, v)) return false;
      out = v;
    } else {
      if (!U32(r, {9, 1}, {13, 1}, {18, 1}, {30, 1}, v)) return false;
      out = v;
    }
    return true;
  };
  if (!one(h) || !r.Read(3, ratio)) return false;
  static const unsigned kNum[] = {1, 1, 12, 4, 3, 16, 5, 2}, kDen[] = {1, 1, 10, 3, 2, 9, 4, 1};
  if (ratio != 0) {
    w = h * kNum[ratio] / kDen[ratio];
    return true;
  }
  return one(w);
}

bool BitDepth(Bits& r) {
  bool fp = false;
  std::uint32_t v = 0;
  if (!r.Bool(fp)) return false;
  if (!fp) return U32(r, {0, 8}, {0, 10}, {0, 12}, {6, 1}, v);
  return U32(r, {0, 32}, {0, 16}, {0, 24}, {6, 1}, v) && r.Read(4, v);
}

// Whether one extra channel is an alpha channel.
bool ExtraChannel(Bits& r, bool& alpha) {
  bool defaults = false;
  if (!r.Bool(defaults)) return false;
  if (defaults) {
    alpha = true;
    return true;
  }
  std::uint32_t type = 0, v = 0, nameLength = 0;
  if (!Enum(r, type) || !BitDepth(r) || !U32(r, {0, 0}, {0, 3}, {0, 4}, {3, 1}, v) ||
      !U32(r, {0, 0}, {4, 0}, {5, 16}, {10, 48}, nameLength) || !r.Skip(std::uint64_t{nameLength} * 8))
    return false;
  alpha = type == 0;
  if (type == 0) return r.Read(1, v);
  if (type == 2) return r.Skip(4 * 16);
  if (type == 5) return U32(r, {0, 1}, {2, 0}, {4, 3}, {8, 19}, v);
  return true;
}

// What the header reader gathers of the codestream: at most this much.
constexpr std::size_t kMostCodestream = 64 * 1024;
constexpr int kMostBoxes = 4096;

// The first bytes of the codestream: the bare file's head, or the container's
// 'jxlc' box or 'jxlp' parts, concatenated in file order.
bool Codestream(const Source& file, std::vector<unsigned char>& out, bool& whole) {
  const ByteView head = file.Head();
  whole = false;
  if (head.Starts(kBare, sizeof kBare)) {
    out.assign(head.p, head.p + (head.n < kMostCodestream ? head.n : kMostCodestream));
    whole = out.size() == file.Size();
    return true;
  }
  std::uint64_t pos = 0;
  bool ended = false;
  for (int i = 0; i < kMostBoxes && pos < file.Size() && out.size() < kMostCodestream; ++i) {
    BoxHeader box;
    if (!ReadBoxHeader(file, pos, box)) return false;
    const std::uint64_t size = box.size, header = box.header;
    std::uint64_t skip = 0;
    const bool full = box.Is("jxlc"), part = box.Is("jxlp");
    if (part) {
      skip = 4;  // the part's index; its top bit marks the last part
      unsigned char index[4];
      if (size - header < 4 || !file.Read(pos + header, 4, index)) return false;
      ended = (index[0] & 0x80) != 0;
    }
    if (full || part) {
      std::uint64_t n = size - header - skip;
      if (n > kMostCodestream - out.size()) n = kMostCodestream - out.size();
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(n));
      if (n > 0 && !file.Read(pos + header + skip, static_cast<std::size_t>(n), out.data() + at)) return false;
      if (full || ended) {
        whole = n == size - header - skip;
        break;
      }
    }
    pos += size;
  }
  whole = whole || pos >= file.Size();
  return !out.empty();
}

}  // namespace

bool Matches(ByteView head) { return head.Starts(kBare, sizeof kBare) || head.Starts(kBoxed, sizeof kBoxed); }

bool Header(const Source& file, PictureHeader& out) {
  if (!Matches(file.Head())) return false;
  std::vector<unsigned char> bytes;
  bool whole = false;
  if (!Codestream(file, bytes, whole) || bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0x0A) return false;
  Bits r(ByteView(bytes.data(), bytes.size()));
  std::uint32_t v = 0;
  std::uint64_t w = 0, h = 0;
  if (!r.Read(16, v) || !Size(r, false, w, h) || w == 0 || h == 0) return false;

  // The image metadata: the orientation and the channels.
  bool defaults = false, extra = false;
  std::uint32_t orientation = 1, extraChannels = 0;
  int colour = 3;
  bool alpha = false, deep = false;
  if (!r.Bool(defaults)) return false;
  if (!defaults) {
    bool have = false;
    std::uint64_t iw = 0, ih = 0;
    if (!r.Bool(extra)) return false;
    if (extra) {
      if (!r.Read(3, orientation)) return false;
      ++orientation;
      if (!r.Bool(have) || (have && !Size(r, false, iw, ih))) return false;
      if (!r.Bool(have) || (have && !Size(r, true, iw, ih))) return false;
      if (!r.Bool(have)) return false;
      if (have &&
          (!U32(r, {0, 100}, {0, 1000}, {10, 1}, {30, 1}, v) || !U32(r, {0, 1}, {0, 1001}, {8, 1}, {10, 1}, v) ||
           !U32(r, {0, 0}, {3, 0}, {16, 0}, {32, 0}, v) || !r.Read(1, v)))
        return false;
    }
    if (!BitDepth(r) || !r.Read(1, v) || !U32(r, {0, 0}, {0, 1}, {4, 2}, {12, 1}, extraChannels)) return false;
    for (std::uint32_t i = 0; i < extraChannels && !deep; ++i) {
      bool isAlpha = false;
      if (!ExtraChannel(r, isAlpha)) {
        // Cut short within the bounded look but not in the file: the rest is
        // beyond what the header check reads.
        if (whole) return false;
        deep = true;
      }
      alpha = alpha || isAlpha;
    }
    bool colourDefaults = false;
    std::uint32_t space = 0;
    if (!deep) {
      if (!r.Read(1, v) || !r.Bool(colourDefaults)) {
        if (whole) return false;
        deep = true;
      } else if (!colourDefaults) {
        if (!r.Read(1, v) || !Enum(r, space)) {
          if (whole) return false;
          deep = true;
        } else if (space == 1) {
          colour = 1;
        }
      }
    }
  }
  const bool turned = orientation >= 5;
  out.known = true;
  out.width = static_cast<long long>(turned ? h : w);
  out.height = static_cast<long long>(turned ? w : h);
  out.channels = deep ? 4 : colour + (alpha ? 1 : 0);
  return true;
}

}  // namespace jxl
