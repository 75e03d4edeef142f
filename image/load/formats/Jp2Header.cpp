// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Jp2.h"


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jp2 {

namespace {


constexpr int kMostBoxes = 4096;
constexpr std::size_t kMostHeaderBox = 64 * 1024;


// Width, height and component count from a SIZ marker segment at `at`
// (pointing at its FF 51).
bool ReadSiz(const Source& file, std::uint64_t at, PictureHeader& out) {
  unsigned char b[2 + 2 + 2 + 32 + 2];
  if (!file.Read(at, sizeof b, b)) return false;
  const ByteView v(b, sizeof b);
  unsigned marker = 0, length = 0, count = 0;
  std::uint32_t x1 = 0, y1 = 0, x0 = 0, y0 = 0, tw = 0, th = 0;
  if (!v.Be16(0, marker) || marker != 0xFF51 || !v.Be16(2, length) || !v.Be32(6, x1) || !v.Be32(10, y1) ||
      !v.Be32(14, x0) || !v.Be32(18, y0) || !v.Be32(22, tw) || !v.Be32(26, th) || !v.Be16(38, count))
    return false;
  // Each component takes 3 bytes of the segment, which holds at least one.
  if (count == 0 || count > 16384 || length != 38 + 3 * count || x0 >= x1 || y0 >= y1 || tw == 0 || th == 0)
    return false;
  out.known = true;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.channels = ChannelsOf(count);
  return true;
}

// What the header box ('jp2h') says that openjpeg's header call cannot:
// a palette's columns and its channel map's entries, and the first colour
// box's method and enumerated colour space.
struct HeaderBox {
  int palette = 0, mapped = 0;
  bool colour = false;
  unsigned method = 0;
  std::uint32_t space = 0;
  // Whether a palette or a channel map is there, a channel definition moves
  // a channel to another place (or cannot be read), and every box could be
  // walked to the end.
  bool paletteBox = false, mapBox = false, channelsMoved = false, whole = false;
};

HeaderBox ReadHeaderBox(ByteView jp2h) {
  HeaderBox out;
  std::size_t pos = 0;
  ViewBox box;
  for (int i = 0; i < kMostBoxes && NextBox(jp2h, pos, box); ++i) {
    unsigned columns = 0;
    if (box.Is("pclr")) out.paletteBox = true;
    if (box.Is("pclr") && box.body.U8(2, columns)) out.palette = static_cast<int>(columns);
    if (box.Is("cmap")) out.mapBox = true;
    if (box.Is("cmap")) out.mapped = static_cast<int>(box.body.n / 4);
    if (box.Is("colr") && !out.colour) {
      out.colour = true;
      box.body.U8(0, out.method);
      box.body.Be32(3, out.space);
    }
    if (box.Is("cdef")) {
      // Entries of channel, type and association: a channel that moves to
      // another place is a change.
      unsigned entries = 0;
      if (!box.body.Be16(0, entries) || box.body.n < 2 + 6 * std::size_t{entries}) out.channelsMoved = true;
      for (unsigned e = 0; e < entries && !out.channelsMoved; ++e) {
        unsigned channel = 0, association = 0;
        box.body.Be16(2 + 6 * e, channel);
        box.body.Be16(2 + 6 * e + 4, association);
        if (association != 0 && association != 65535 && association != channel + 1) out.channelsMoved = true;
      }
    }
  }
  out.whole = pos == jp2h.n;
  return out;
}

// The channels a palette makes: its channel map's entries, or its columns.
int PaletteChannels(ByteView jp2h, int coded) {
  const HeaderBox h = ReadHeaderBox(jp2h);
  if (h.palette == 0) return coded;
  const int n = h.mapped != 0 ? h.mapped : h.palette;
  return n >= 4 ? 4 : n;
}

// The top-level boxes of a .jp2 up to its codestream: the header box's
// body into `jp2h` (the last one, at most kMostHeaderBox bytes), and where
// the 'jp2c' box's body starts. False when the walk ends before a 'jp2c'
// (a box cut short, too many boxes, a header box too large).
bool WalkBoxes(const Source& file, std::vector<unsigned char>& jp2h, std::uint64_t& codestream) {
  std::uint64_t pos = 0;
  for (int i = 0; i < kMostBoxes && pos < file.Size(); ++i) {
    BoxHeader box;
    if (!ReadBoxHeader(file, pos, box)) return false;
    const std::uint64_t size = box.size, header = box.header;
    if (box.Is("jp2h")) {
      if (size - header > kMostHeaderBox) return false;
      jp2h.clear();
      if (size > header && !file.Read(pos + header, static_cast<std::size_t>(size - header), jp2h)) return false;
    }
    if (box.Is("jp2c")) {
      codestream = pos + header;
      return true;
    }
    pos += size;
  }
  return false;
}

// Where the codestream starts (its SOC), bare or in its 'jp2c' box.
bool CodestreamStart(const Source& file, std::uint64_t& at) {
  const ByteView head = file.Head();
  if (head.Starts(kBare, sizeof kBare)) {
    at = 0;
    return true;
  }
  if (!head.Starts(kBoxed, sizeof kBoxed)) return false;
  std::vector<unsigned char> jp2h;
  return WalkBoxes(file, jp2h, at);
}

std::uint32_t Be32At(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool EveryTileCoded(const Source& file) {
  std::uint64_t soc = 0;
  unsigned char siz[2 + 2 + 36];
  if (!CodestreamStart(file, soc) || !file.Read(soc + 2, sizeof siz, siz) || siz[0] != 0xFF || siz[1] != 0x51)
    return true;  // the header parser and the decoder refuse it themselves
  const std::uint64_t x1 = Be32At(siz + 6), y1 = Be32At(siz + 10), tw = Be32At(siz + 22), th = Be32At(siz + 26),
                      tx0 = Be32At(siz + 30), ty0 = Be32At(siz + 34);
  if (tw == 0 || th == 0 || tx0 >= x1 || ty0 >= y1) return true;
  const std::uint64_t across = (x1 - tx0 + tw - 1) / tw, down = (y1 - ty0 + th - 1) / th;
  // A tile-part names its tile in 16 bits: more tiles cannot all be coded.
  constexpr std::uint64_t kMostTiles = 65535;
  if (across > kMostTiles || down > kMostTiles || across * down > kMostTiles) return false;
  std::vector<bool> coded(static_cast<std::size_t>(across * down), false);
  std::size_t missing = coded.size();
  // The main header's segments, then each tile-part by its own length.
  std::uint64_t at = soc + 2;
  for (;;) {
    unsigned char m[4];
    if (!file.Read(at, sizeof m, m) || m[0] != 0xFF) break;
    const unsigned length = (unsigned{m[2]} << 8) | m[3];
    if (m[1] == 0xD9) break;  // the end of the codestream
    if (m[1] != 0x90) {
      if (length < 2) break;
      at += 2 + length;
      continue;
    }
    unsigned char sot[10];
    if (!file.Read(at + 2, sizeof sot, sot) || length != 10) break;
    const unsigned tile = (unsigned{sot[2]} << 8) | sot[3];
    const std::uint64_t psot = Be32At(sot + 4);
    // Bytes of its own past the SOT segment and an SOD: coded data (a
    // length of 0 runs to the end of the codestream).
    const bool data = psot == 0 ? file.Size() > at + 14 : psot > 14;
    if (data && tile < coded.size() && !coded[tile]) {
      coded[tile] = true;
      if (--missing == 0) return true;
    }
    if (psot < 14) break;
    at += psot;
  }
  return missing == 0;
}

bool EveryComponentReversible(const Source& file) {
  std::uint64_t soc = 0;
  unsigned char siz[2 + 2 + 36];
  if (!CodestreamStart(file, soc) || !file.Read(soc + 2, sizeof siz, siz) || siz[0] != 0xFF || siz[1] != 0x51)
    return false;
  const unsigned components = (unsigned{siz[38]} << 8) | siz[39];
  const std::uint64_t component = components < 257 ? 1 : 2;  // a COC names its component in this many bytes
  // The main header's segments and each tile-part's, up to its data.
  std::uint64_t at = soc + 2, tilePart = 0;
  bool inTile = false;
  for (;;) {
    unsigned char m[4];
    if (!file.Read(at, 2, m) || m[0] != 0xFF) return false;
    if (m[1] == 0xD9) return true;  // the end of the codestream
    if (m[1] == 0x93) {             // SOD: the next tile-part, if any, by the length of this one
      if (!inTile) return false;
      unsigned char sot[4];
      if (!file.Read(tilePart + 6, sizeof sot, sot)) return false;
      const std::uint64_t psot = Be32At(sot);
      if (psot == 0) return true;  // it runs to the end
      if (psot < 14) return false;
      at = tilePart + psot;
      inTile = false;
      continue;
    }
    if (!file.Read(at + 2, 2, m + 2)) return false;
    const unsigned length = (unsigned{m[2]} << 8) | m[3];
    if (length < 2) return false;
    if (m[1] == 0x90) {
      tilePart = at;
      inTile = true;
    }
    // The wavelet of a COD (for every component) or a COC (for one): 0 is
    // the irreversible 9/7.
    const std::uint64_t transform = m[1] == 0x52 ? 13 : m[1] == 0x53 ? 9 + component : 0;
    if (transform != 0) {
      unsigned char t = 0;
      if (transform >= 2 + std::uint64_t{length} || !file.Read(at + transform, 1, &t) || t != 1) return false;
    }
    at += 2 + length;
  }
}

bool ChannelsAsCoded(const Source& file) {
  const ByteView head = file.Head();
  if (head.Starts(kBare, sizeof kBare)) return true;
  if (!head.Starts(kBoxed, sizeof kBoxed)) return false;
  std::vector<unsigned char> jp2h;
  std::uint64_t at = 0;
  if (!WalkBoxes(file, jp2h, at)) return false;
  const HeaderBox h = ReadHeaderBox(ByteView(jp2h.data(), jp2h.size()));
  return h.whole && !h.paletteBox && !h.mapBox && !h.channelsMoved;
}

bool Matches(ByteView head) { return head.Starts(kBoxed, sizeof kBoxed) || head.Starts(kBare, sizeof kBare); }

bool Header(const Source& file, PictureHeader& out) {
  const ByteView head = file.Head();
  if (head.Starts(kBare, sizeof kBare)) return ReadSiz(file, 2, out);
  if (!head.Starts(kBoxed, sizeof kBoxed)) return false;

  std::vector<unsigned char> jp2h;
  std::uint64_t at = 0;
  if (!WalkBoxes(file, jp2h, at)) return false;
  unsigned char soc[2];
  if (!file.Read(at, 2, soc) || soc[0] != 0xFF || soc[1] != 0x4F) return false;
  if (!ReadSiz(file, at + 2, out)) return false;
  out.channels = PaletteChannels(ByteView(jp2h.data(), jp2h.size()), out.channels);
  return true;
}

std::uint32_t ColourSpace(const Source& file) {
  if (!file.Head().Starts(kBoxed, sizeof kBoxed)) return 0;
  std::vector<unsigned char> jp2h;
  std::uint64_t at = 0;
  WalkBoxes(file, jp2h, at);  // the header box comes before the codestream, if at all
  const HeaderBox h = ReadHeaderBox(ByteView(jp2h.data(), jp2h.size()));
  return h.colour && h.method == 1 ? h.space : 0;
}

}  // namespace jp2
