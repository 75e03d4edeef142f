// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Pnm.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netpbm/pam.h>


namespace {

bool Space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text header as netpbm reads it: numbers between white space and
// comments, or PAM's "KEY value" lines up to ENDHDR. Only the head is
// looked at: a header longer than 64 KiB is refused.
struct Text {
  ByteView b;
  std::size_t at = 0;

  void SkipSpaceAndComments() {
    while (at < b.n) {
      if (Space(b.p[at])) {
        ++at;
      } else if (b.p[at] == '#') {
        while (at < b.n && b.p[at] != '\n' && b.p[at] != '\r') ++at;
      } else {
        break;
      }
    }
  }
  // A decimal number no larger than `most`; false on anything else.
  bool Number(unsigned long long most, unsigned long long& v) {
    SkipSpaceAndComments();
    v = 0;
    std::size_t digits = 0;
    while (at < b.n && b.p[at] >= '0' && b.p[at] <= '9') {
      v = v * 10 + (b.p[at] - '0');
      if (v > most) return false;
      ++at;
      ++digits;
    }
    return digits > 0 && (at == b.n || !(b.p[at] >= '0' && b.p[at] <= '9'));
  }
  // One line of a PAM header, without its end. netpbm reads a line into a
  // 256-byte buffer as a C string: a longer line, or one holding a NUL, it
  // reads as something else, so both are refused here.
  bool Line(std::string& line) {
    if (at >= b.n) return false;
    const std::size_t start = at;
    while (at < b.n && b.p[at] != '\n') {
      if (b.p[at] == '\0' || at - start >= 254) return false;
      ++at;
    }
    if (at >= b.n) return false;  // the header is cut short (or over the head)
    line.assign(reinterpret_cast<const char*>(b.p + start), at - start);
    ++at;
    return true;
  }
};

constexpr unsigned long long kMostSide = 0x7fffffff;

int PamChannels(const std::string& tuple, unsigned long long depth, unsigned long long maxval) {
  struct Type {
    const char* name;
    unsigned long long depth;
    int channels;
  };
  static const Type kTypes[] = {{"GRAYSCALE", 1, 1},     {"BLACKANDWHITE", 1, 1}, {"GRAYSCALE_ALPHA", 2, 2},
                                {"BLACKANDWHITE_ALPHA", 2, 2}, {"RGB", 3, 3},    {"RGB_ALPHA", 4, 4}};
  for (const Type& t : kTypes)
    if (tuple == t.name && depth == t.depth) {
      if (std::strncmp(t.name, "BLACKANDWHITE", 13) == 0 && maxval != 1) return 0;
      return t.channels;
    }
  return 0;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, e = s.size();
  while (a < e && Space(static_cast<unsigned char>(s[a]))) ++a;
  while (e > a && Space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(a, e - a);
}

bool ParsePam(Text& t, PictureHeader& out, unsigned& maxvalOut) {
  unsigned long long width = 0, height = 0, depth = 0, maxval = 0;
  bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
  std::string tuple, line;
  // Line by line; a header of more lines than the head holds ends false.
  while (t.Line(line)) {
    // As netpbm reads them: a comment starts in the line's first column
    // (after white space, '#' is an unknown key); a blank line is skipped.
    if (!line.empty() && line[0] == '#') continue;
    // netpbm splits a line at its own set of white space; a carriage return
    // (never written by netpbm) is refused rather than guessed at.
    if (line.find('\r') != std::string::npos) return false;
    const std::string l = Trim(line);
    if (l.empty()) continue;
    std::size_t key = 0;
    while (key < l.size() && !Space(static_cast<unsigned char>(l[key]))) ++key;
    const std::string name = l.substr(0, key), value = Trim(l.substr(key));
    if (name == "ENDHDR") {
      if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) return false;
      const int channels = PamChannels(tuple, depth, maxval);
      if (channels == 0) return false;
      out.known = true;
      out.width = static_cast<long long>(width);
      out.height = static_cast<long long>(height);
      out.channels = channels;
      maxvalOut = static_cast<unsigned>(maxval);
      return true;
    }
    if (name == "TUPLTYPE") {
      // netpbm refuses an empty one (and leaks a string doing so).
      if (value.empty()) return false;
      // Several TUPLTYPE lines join with a space, as netpbm joins them.
      tuple = tuple.empty() ? value : tuple + " " + value;
      continue;
    }
    unsigned long long* slot = nullptr;
    bool* have = nullptr;
    unsigned long long most = kMostSide;
    if (name == "WIDTH") slot = &width, have = &haveWidth;
    else if (name == "HEIGHT") slot = &height, have = &haveHeight;
    else if (name == "DEPTH") slot = &depth, have = &haveDepth;
    else if (name == "MAXVAL") slot = &maxval, have = &haveMaxval, most = 65535;
    else return false;  // netpbm refuses an unknown header line
    // Digits only: no comment or other text inside a value.
    if (value.empty() || value.size() > 10) return false;
    *slot = 0;
    for (const char ch : value) {
      if (ch < '0' || ch > '9') return false;
      *slot = *slot * 10 + static_cast<unsigned>(ch - '0');
    }
    if (*slot == 0 || *slot > most) return false;
    *have = true;
  }
  return false;
}

bool Parse(ByteView head, PictureHeader& out, char& kind, unsigned& maxvalOut) {
  if (!pnm::Matches(head)) return false;
  kind = static_cast<char>(head.p[1]);
  Text t{head, 2};
  if (kind == '7') {
    std::string rest;  // the magic number's line holds nothing else
    if (!t.Line(rest) || !Trim(rest).empty()) return false;
    return ParsePam(t, out, maxvalOut);
  }
  unsigned long long width = 0, height = 0, maxval = 1;
  if (!t.Number(kMostSide, width) || !t.Number(kMostSide, height) || width == 0 || height == 0) return false;
  if (kind != '1' && kind != '4' && (!t.Number(65535, maxval) || maxval == 0)) return false;
  // One white space character ends the header (for the plain kinds, any).
  if (t.at >= head.n || !Space(head.p[t.at])) return false;
  out.known = true;
  out.width = static_cast<long long>(width);
  out.height = static_cast<long long>(height);
  out.channels = (kind == '3' || kind == '6') ? 3 : 1;
  maxvalOut = static_cast<unsigned>(maxval);
  return true;
}

}  // namespace

namespace pnm {

// The binary kinds may run straight into their width, as netpbm and the
// fallback decoder read them.
bool Matches(ByteView head) {
  if (head.n < 3 || head.p[0] != 'P' || head.p[1] < '1' || head.p[1] > '7') return false;
  const bool binary = head.p[1] == '5' || head.p[1] == '6';
  return Space(head.p[2]) || (binary && head.p[2] >= '0' && head.p[2] <= '9');
}

bool Kind(ByteView head, char& kind, unsigned& maxval) {
  PictureHeader h;
  return Parse(head, h, kind, maxval);
}

bool ForNetpbm(ByteView head) {
  char kind = 0;
  unsigned maxval = 0;
  if (!Kind(head, kind, maxval)) return false;
  return !((kind == '5' || kind == '6') && maxval == 255);
}

bool Header(const Source& file, PictureHeader& out) {
  char kind = 0;
  unsigned maxval = 0;
  PictureHeader h;
  if (!Parse(file.Prefix(kMostHeaderBytes), h, kind, maxval)) return false;
  out = h;
  return true;
}

}  // namespace pnm
