// The header parser alone, with no call into the decoder libraries:
// the helper's header step runs this part, its decode the rest.
#include "Heif.h"
#include "HeifSignature.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace heif {

namespace {

// One box inside a view (Bytes.h): its type and its body.
using Box = ViewBox;

bool Is(const Box& b, const char* type) { return b.Is(type); }

// Walks stop after this many boxes at one level: real files have a handful,
// a hostile one cannot keep the parser busy.
constexpr int kMostBoxes = 4096;
// The whole 'meta' box is read at once; real ones are a few kilobytes.
constexpr std::size_t kMostMetaBytes = 1u << 20;

// The property indices (1-based into 'ipco') associated with an item.
bool ItemProperties(ByteView ipma, std::uint32_t item, std::vector<unsigned>& props) {
  unsigned version = 0;
  std::uint32_t flags = 0, entries = 0;
  if (!ipma.U8(0, version) || !ipma.Be32(0, flags) || !ipma.Be32(4, entries)) return false;
  flags &= 0xffffff;
  std::size_t pos = 8;
  for (std::uint32_t e = 0; e < entries; ++e) {
    std::uint32_t id = 0;
    unsigned id16 = 0, count = 0;
    if (version < 1) {
      if (!ipma.Be16(pos, id16)) return false;
      id = id16;
      pos += 2;
    } else {
      if (!ipma.Be32(pos, id)) return false;
      pos += 4;
    }
    if (!ipma.U8(pos, count)) return false;
    ++pos;
    for (unsigned a = 0; a < count; ++a) {
      unsigned index = 0;
      if (flags & 1) {
        if (!ipma.Be16(pos, index)) return false;
        index &= 0x7fff;
        pos += 2;
      } else {
        if (!ipma.U8(pos, index)) return false;
        index &= 0x7f;
        pos += 1;
      }
      if (id == item && index != 0) props.push_back(index);
    }
    // At most 255 associations an entry: the list stays small, but a file
    // repeating one item's entry must not grow it without end.
    if (props.size() > 4096) return false;
  }
  return true;
}

// The index-th (1-based) property box in 'ipco'.
bool Property(ByteView ipco, unsigned index, Box& box) {
  std::size_t pos = 0;
  for (unsigned i = 1; i <= index && i <= kMostBoxes; ++i) {
    if (!NextBox(ipco, pos, box)) return false;
    if (i == index) return true;
  }
  return false;
}

bool IsAlphaAux(const Box& auxc) {
  // A full box: version and flags, then the auxiliary type as a C string.
  static const char* const kAlpha[] = {"urn:mpeg:hevc:2015:auxid:1", "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"};
  for (const char* urn : kAlpha) {
    const std::size_t len = std::strlen(urn) + 1;  // with its terminating zero
    if (auxc.body.At(4, urn, len)) return true;
  }
  return false;
}

struct Meta {
  ByteView pitm, iinf, iref, ipco, ipma;
};

bool ReadMeta(ByteView meta, Meta& m) {
  std::size_t pos = 4;  // version and flags
  Box b;
  for (int i = 0; i < kMostBoxes && pos < meta.n; ++i) {
    if (!NextBox(meta, pos, b)) return false;
    if (Is(b, "pitm")) m.pitm = b.body;
    if (Is(b, "iinf")) m.iinf = b.body;
    if (Is(b, "iref")) m.iref = b.body;
    if (Is(b, "iprp")) {
      std::size_t at = 0;
      Box p;
      for (int k = 0; k < kMostBoxes && at < b.body.n; ++k) {
        if (!NextBox(b.body, at, p)) return false;
        if (Is(p, "ipco")) m.ipco = p.body;
        if (Is(p, "ipma") && m.ipma.n == 0) m.ipma = p.body;
      }
    }
  }
  return m.pitm.n > 0 && m.iinf.n > 0 && m.ipco.n > 0 && m.ipma.n > 0;
}

// An item's size from its 'ispe', turned by a quarter-turn 'irot', and its
// 'clap' box when it has one.
struct ItemSize {
  std::uint32_t width = 0, height = 0;
  ByteView clap;
  bool unturned = false;  // width and height as coded (before the turn)
};

bool SizeOf(const Meta& m, std::uint32_t item, ItemSize& out) {
  std::vector<unsigned> props;
  out.unturned = false;
  if (!ItemProperties(m.ipma, item, props)) return false;
  bool sized = false, turned = false;
  for (unsigned index : props) {
    Box p;
    if (!Property(m.ipco, index, p)) return false;
    if (Is(p, "ispe") && !sized) {
      if (!p.body.Be32(4, out.width) || !p.body.Be32(8, out.height)) return false;
      sized = true;
    }
    unsigned angle = 0;
    if (Is(p, "irot") && p.body.U8(0, angle)) turned = (angle & 1) != 0;
    if (Is(p, "clap")) out.clap = p.body;
  }
  if (!sized || out.width == 0 || out.height == 0) return false;
  out.unturned = !turned;
  if (turned) {
    const std::uint32_t w = out.width;
    out.width = out.height;
    out.height = w;
  }
  return true;
}

// Whether an item with an alpha 'auxC' names `primary` in an 'auxl'
// reference. The library keeps such an alpha plane only when it comes out the
// size of the primary picture; a crop of one and not the other (or not the
// same crop) is taken as sizes that differ.
// Calls visit(reference box, from, the items it names) for each box of
// 'iref' until it answers false; false when 'iref' cannot be read to there.
template <typename Visit>
bool ForEachReference(const Meta& m, Visit visit) {
  unsigned version = 0;
  if (m.iref.n == 0 || !m.iref.U8(0, version)) return false;
  const std::size_t idSize = version == 0 ? 2 : 4;
  auto id = [&](ByteView v, std::size_t at, std::uint32_t& out) {
    unsigned s = 0;
    if (idSize == 4) return v.Be32(at, out);
    if (!v.Be16(at, s)) return false;
    out = s;
    return true;
  };
  std::size_t pos = 4;
  Box ref;
  std::vector<std::uint32_t> to;
  for (int i = 0; i < kMostBoxes && pos < m.iref.n; ++i) {
    if (!NextBox(m.iref, pos, ref)) return false;
    std::uint32_t from = 0;
    unsigned count = 0;
    if (!id(ref.body, 0, from) || !ref.body.Be16(idSize, count)) return false;
    to.assign(count, 0);
    for (unsigned k = 0; k < count; ++k)
      if (!id(ref.body, idSize + 2 + k * idSize, to[k])) return false;
    if (!visit(ref, from, to)) return true;
  }
  return true;
}

bool HasAlpha(const Meta& m, std::uint32_t primary, const ItemSize& size) {
  bool found = false, failed = false;
  const bool read = ForEachReference(m, [&](const Box& ref, std::uint32_t from, const std::vector<std::uint32_t>& to) {
    if (!Is(ref, "auxl") || std::find(to.begin(), to.end(), primary) == to.end()) return true;
    std::vector<unsigned> props;
    if (!ItemProperties(m.ipma, from, props)) {
      failed = true;
      return false;
    }
    bool alpha = false;
    for (unsigned index : props) {
      Box p;
      if (Property(m.ipco, index, p) && Is(p, "auxC") && IsAlphaAux(p)) alpha = true;
    }
    ItemSize aux;
    if (!alpha || !SizeOf(m, from, aux)) return true;
    const bool sameCrop =
        aux.clap.n == size.clap.n && (aux.clap.n == 0 || std::memcmp(aux.clap.p, size.clap.p, aux.clap.n) == 0);
    found = sameCrop && aux.width == size.width && aux.height == size.height;
    return !found;
  });
  return read && found && !failed;
}

// Finds the top-level 'meta' box by reading box headers only.
bool FindMeta(const Source& file, std::vector<unsigned char>& meta) {
  std::uint64_t pos = 0;
  for (int i = 0; i < kMostBoxes && pos < file.Size(); ++i) {
    BoxHeader box;
    if (!ReadBoxHeader(file, pos, box)) return false;
    const std::uint64_t size = box.size, header = box.header;
    if (box.Is("meta")) {
      // An empty one holds no item: not worth a read.
      if (size - header > kMostMetaBytes || size - header < 4) return false;
      return file.Read(pos + header, static_cast<std::size_t>(size - header), meta);
    }
    pos += size;
  }
  return false;
}

bool Primary(const Meta& m, std::uint32_t& primary) {
  unsigned version = 0, id16 = 0;
  if (!m.pitm.U8(0, version)) return false;
  if (version != 0) return m.pitm.Be32(4, primary);
  if (!m.pitm.Be16(4, id16)) return false;
  primary = id16;
  return true;
}

bool ItemType(const Meta& m, std::uint32_t item, const char* type) {
  unsigned version = 0;
  if (!m.iinf.U8(0, version)) return false;
  std::size_t pos = version == 0 ? 6 : 8;
  Box infe;
  for (int i = 0; i < kMostBoxes && pos < m.iinf.n; ++i) {
    if (!NextBox(m.iinf, pos, infe)) return false;
    unsigned v = 0, id16 = 0;
    std::uint32_t id = 0;
    if (!Is(infe, "infe") || !infe.body.U8(0, v) || v < 2) continue;
    if (v == 2 ? !infe.body.Be16(4, id16) : !infe.body.Be32(4, id)) return false;
    if (v == 2) id = id16;
    if (id == item) return infe.body.Tag(4 + (v == 2 ? 2 : 4) + 2, type);
  }
  return false;
}

// An unsigned number of 0, 4 or 8 bytes.
bool Sized(ByteView v, std::size_t& pos, unsigned bytes, std::uint64_t& out) {
  std::uint32_t k = 0;
  out = 0;
  if (bytes == 0) return true;
  if (bytes == 4) {
    if (!v.Be32(pos, k)) return false;
    out = k;
  } else if (bytes == 8) {
    if (!v.Be64(pos, out)) return false;
  } else {
    return false;
  }
  pos += bytes;
  return true;
}

// One extent of an item's data, as 'iloc' lists it.
struct Extent {
  std::uint32_t item;
  unsigned method;  // 0: in the file; 1: in the 'idat' box
  unsigned index;   // the extent's place among the item's
  std::uint64_t at, length;  // a length of 0: to the end
};

// Calls `visit` for every extent 'iloc' lists, until it answers false;
// false when the box cannot be read whole or a visit answered false.
template <typename Visit>
bool ForEachExtent(ByteView iloc, Visit visit) {
  unsigned version = 0, sizes = 0, more = 0, count16 = 0;
  if (!iloc.U8(0, version) || version > 2 || !iloc.U8(4, sizes) || !iloc.U8(5, more)) return false;
  const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const unsigned indexSize = version >= 1 ? more & 15 : 0;
  std::uint32_t count = 0;
  std::size_t pos = 6;
  if (version < 2) {
    if (!iloc.Be16(pos, count16)) return false;
    count = count16;
    pos += 2;
  } else {
    if (!iloc.Be32(pos, count)) return false;
    pos += 4;
  }
  for (std::uint32_t i = 0; i < count && i < 1u << 16; ++i) {
    std::uint32_t id = 0;
    unsigned id16 = 0, method = 0, extents = 0;
    if (version < 2) {
      if (!iloc.Be16(pos, id16)) return false;
      id = id16;
      pos += 2;
    } else {
      if (!iloc.Be32(pos, id)) return false;
      pos += 4;
    }
    if (version >= 1) {
      if (!iloc.Be16(pos, method)) return false;
      method &= 15;
      pos += 2;
    }
    std::uint64_t base = 0, index = 0, offset = 0, length = 0;
    pos += 2;  // data reference index
    if (!Sized(iloc, pos, baseSize, base) || !iloc.Be16(pos, extents)) return false;
    pos += 2;
    for (unsigned e = 0; e < extents; ++e) {
      if (!Sized(iloc, pos, indexSize, index) || !Sized(iloc, pos, offsetSize, offset) ||
          !Sized(iloc, pos, lengthSize, length))
        return false;
      const std::uint64_t at = base + offset;
      if (at < base) return false;
      if (!visit(Extent{id, method, e, at, length})) return false;
    }
  }
  return true;
}

struct DataBoxes {
  ByteView iloc, idat;
};

bool FindDataBoxes(ByteView meta, DataBoxes& out) {
  std::size_t pos = 4;
  Box b;
  for (int i = 0; i < kMostBoxes && pos < meta.n; ++i) {
    if (!NextBox(meta, pos, b)) return false;
    if (Is(b, "iloc")) out.iloc = b.body;
    if (Is(b, "idat")) out.idat = b.body;
  }
  return true;
}

// The first bytes of an item's data (its first extent), from 'iloc': in
// the file (construction method 0) or in the 'idat' box (1).
bool ItemData(ByteView file, ByteView meta, std::uint32_t item, std::size_t want, ByteView& out) {
  DataBoxes d;
  if (!FindDataBoxes(meta, d)) return false;
  bool found = false;
  ForEachExtent(d.iloc, [&](const Extent& x) {
    if (x.item != item || x.index != 0) return true;
    const ByteView from = x.method == 0 ? file : x.method == 1 ? d.idat : ByteView();
    if ((x.length != 0 && x.length < want) || x.at > from.n) return false;
    out = from.Sub(static_cast<std::size_t>(x.at), want);
    found = out.n == want;
    return false;
  });
  return found;
}

// Every extent of every item lies inside the file or its 'idat' box. A file
// cut short fails here whatever the library would make of the items it
// still holds (some versions paste a grid from the tiles that are left).
bool ExtentsInFile(ByteView file, ByteView meta) {
  DataBoxes d;
  if (!FindDataBoxes(meta, d)) return false;
  return ForEachExtent(d.iloc, [&](const Extent& x) {
    const ByteView from = x.method == 0 ? file : x.method == 1 ? d.idat : ByteView();
    if (x.method > 1) return true;  // another item's data: checked through that item
    return x.at <= from.n && x.length <= from.n - x.at;
  });
}

// The first item a `type` reference of `item` names in 'iref'; false when
// it has none.
bool FirstReference(const Meta& m, const char* type, std::uint32_t item, std::uint32_t& first) {
  bool found = false;
  ForEachReference(m, [&](const Box& ref, std::uint32_t from, const std::vector<std::uint32_t>& to) {
    if (!Is(ref, type) || from != item || to.empty()) return true;
    first = to[0];
    found = true;
    return false;
  });
  return found;
}

// A grid's descriptor: its tiles' rows and columns and the size they are
// pasted into.
struct Grid {
  unsigned rows = 0, columns = 0;
  std::uint64_t width = 0, height = 0;
};
bool ReadGrid(ByteView file, ByteView meta, std::uint32_t item, Grid& out) {
  ByteView grid;
  if (!ItemData(file, meta, item, 8, grid)) return false;
  unsigned flags = 0, rows = 0, columns = 0;
  grid.U8(1, flags);
  grid.U8(2, rows);
  grid.U8(3, columns);
  out.rows = rows + 1;
  out.columns = columns + 1;
  if (flags & 1) {
    if (!ItemData(file, meta, item, 12, grid)) return false;
    std::uint32_t a = 0, b = 0;
    grid.Be32(4, a);
    grid.Be32(8, b);
    out.width = a;
    out.height = b;
  } else {
    unsigned a = 0, b = 0;
    grid.Be16(4, a);
    grid.Be16(6, b);
    out.width = a;
    out.height = b;
  }
  return true;
}

// The library makes a grid's picture at its descriptor's size before it
// looks at a tile: that size must be the one the grid's 'ispe' gives, which
// is the one checked.
bool GridFits(ByteView file, ByteView meta, std::uint32_t item, const ItemSize& size) {
  Grid g;
  if (!ReadGrid(file, meta, item, g)) return false;
  const std::uint64_t iw = size.unturned ? size.width : size.height, ih = size.unturned ? size.height : size.width;
  return g.width <= iw && g.height <= ih;
}

// The item's clean aperture, rotation and mirror properties, in order; false
// when there are more than the decode applies or one cannot be read.
bool TransformsOf(const Meta& m, std::uint32_t item, Checked& out) {
  std::vector<unsigned> props;
  if (!ItemProperties(m.ipma, item, props)) return false;
  out.transformCount = 0;
  for (unsigned index : props) {
    Box p;
    if (!Property(m.ipco, index, p)) return false;
    const bool clap = Is(p, "clap"), irot = Is(p, "irot"), imir = Is(p, "imir");
    if (!clap && !irot && !imir) continue;
    if (out.transformCount == Checked::kMostTransforms) return false;
    Transform& t = out.transforms[out.transformCount++];
    t.kind = clap ? 'c' : irot ? 'r' : 'm';
    unsigned b = 0;
    if (!clap) {
      if (!p.body.U8(0, b)) return false;
      t.value = irot ? (b & 3u) : (b & 1u);
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      std::uint32_t v = 0;
      if (!p.body.Be32(static_cast<std::size_t>(k) * 4, v)) return false;
      // The offsets' numerators are signed; every denominator must be set.
      t.clap[k] = (k == 4 || k == 6) ? static_cast<std::int64_t>(static_cast<std::int32_t>(v)) : std::int64_t{v};
      if (k % 2 == 1 && v == 0) return false;
    }
  }
  return true;
}

bool ReadMetaOf(const Source& file, std::vector<unsigned char>& bytes, Meta& m) {
  return Matches(file.Head()) && FindMeta(file, bytes) && ReadMeta(ByteView(bytes.data(), bytes.size()), m);
}

}  // namespace

bool Matches(ByteView head) { return HeifSignature(head); }

bool Header(const Source& file, PictureHeader& out) {
  std::vector<unsigned char> bytes;
  Meta m;
  if (!ReadMetaOf(file, bytes, m)) return false;
  std::uint32_t primary = 0;
  if (!Primary(m, primary)) return false;
  ItemSize size;
  if (!SizeOf(m, primary, size)) return false;
  out.known = true;
  out.width = size.width;
  out.height = size.height;
  out.channels = HasAlpha(m, primary, size) ? 4 : 3;
  return true;
}

bool TilesCover(const Source& file) {
  std::vector<unsigned char> bytes;
  Meta m;
  std::uint32_t primary = 0, tile = 0;
  Grid g;
  ItemSize t;
  // Whatever cannot be read here is the decode's checks' and the library's
  // to judge; so is a tile of no known size.
  if (!ReadMetaOf(file, bytes, m) || !Primary(m, primary) || !ItemType(m, primary, "grid")) return true;
  const ByteView meta(bytes.data(), bytes.size());
  if (!ReadGrid(file.Whole(), meta, primary, g)) return true;
  if (!FirstReference(m, "dimg", primary, tile) || !SizeOf(m, tile, t)) return true;
  const std::uint64_t tw = t.unturned ? t.width : t.height, th = t.unturned ? t.height : t.width;
  return g.columns * tw >= g.width && g.rows * th >= g.height;
}

bool CheckPrimary(const unsigned char* file, std::size_t size, Checked& out) {
  const Source src(file, size);
  std::vector<unsigned char> bytes;
  Meta m;
  std::uint32_t primary = 0;
  ItemSize checked;
  if (!ReadMetaOf(src, bytes, m) || !Primary(m, primary) || !SizeOf(m, primary, checked)) return false;
  const ByteView whole(file, size), meta(bytes.data(), bytes.size());
  if (!ExtentsInFile(whole, meta)) return false;
  if (ItemType(m, primary, "grid") && !GridFits(whole, meta, primary, checked)) return false;
  out.width = checked.width;
  out.height = checked.height;
  out.alpha = HasAlpha(m, primary, checked);
  return TransformsOf(m, primary, out);
}

}  // namespace heif

