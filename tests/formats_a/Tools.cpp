/*
 * Backs the format tests with files on disk and pictures in memory. A test builds a Picture, turns
 * it into bytes or a file under the scratch folder, may run an outside encoder on it through the
 * shell, then reads the result back and decodes it. The decoded picture is compared with an
 * expected one, itself often derived by changing channels or flipping. Failures come back as
 * false, an empty value or a message, so the calling test decides what to assert.
 */
#include "Tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fmta {

namespace {

// mkdtemp replaces the X's in the local array, so name must be writable. If it fails, path stays
// empty and the destructor removes nothing.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/fmta-tests-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~Folder() {
    if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
};

}  // namespace

const std::string& Scratch() {
  // Built on the first call and destroyed at normal process exit, so every caller in one run
  // shares a single folder.
  static Folder f;
  return f.path;
}

std::string In(const std::string& name) { return Scratch() + "/" + name; }

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    const std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

bool Shell(const std::string& command) {
  // The parentheses make the redirection cover a whole list or pipeline, not just its last
  // command. A command ended by a signal counts as failure too.
  const int status = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  return WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string PamOf(const Picture& p) {
  std::ostringstream s;
  if (p.channels == 1 || p.channels == 3) {
    s << (p.channels == 1 ? "P5\n" : "P6\n") << p.width << " " << p.height << "\n255\n";
  } else {
    s << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH " << p.channels
      << "\nMAXVAL 255\nTUPLTYPE " << (p.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
  }
  s.write(reinterpret_cast<const char*>(p.px.data()), static_cast<std::streamsize>(p.px.size()));
  return s.str();
}

Decoded DecodeWith(DecodeFn decode, const Bytes& file) {
  Decoded d;
  int w = 0, h = 0, c = 0;
  unsigned char* px = decode(file.data(), file.size(), w, h, c);
  if (px == nullptr) return d;
  d.ok = true;
  d.picture.width = w;
  d.picture.height = h;
  d.picture.channels = c;
  d.picture.px.assign(px, px + static_cast<std::size_t>(w) * h * c);
  // The pixels are copied first, then released with free, so a decoder passed here must return
  // malloc'd memory.
  std::free(px);
  return d;
}

Picture WithChannels(const Picture& p, int channels) {
  Picture q;
  q.width = p.width;
  q.height = p.height;
  q.channels = channels;
  q.px.resize(static_cast<std::size_t>(p.width) * p.height * channels);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      // With one or two channels the second byte is alpha, not green, so grey sources repeat s[0].
      // Going from colour to grey takes red alone: (200, 30, 40) becomes 200.
      const bool grey = p.channels < 3;
      const std::uint8_t r = s[0], g = grey ? s[0] : s[1], b = grey ? s[0] : s[2];
      const std::uint8_t a = p.channels == 2 ? s[1] : p.channels == 4 ? s[3] : 255;
      std::uint8_t* o = q.At(x, y);
      switch (channels) {
        case 1: o[0] = r; break;
        case 2: o[0] = r, o[1] = a; break;
        case 3: o[0] = r, o[1] = g, o[2] = b; break;
        default: o[0] = r, o[1] = g, o[2] = b, o[3] = a; break;
      }
    }
  return q;
}

Picture Flipped(const Picture& p, bool vertical, bool horizontal) {
  Picture q = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // With a width of 5, column 0 reads column 4 and column 2 reads itself.
      const std::uint8_t* s = p.At(horizontal ? p.width - 1 - x : x, vertical ? p.height - 1 - y : y);
      std::copy(s, s + p.channels, q.At(x, y));
    }
  return q;
}

std::string Difference(const Picture& got, const Picture& want) {
  std::ostringstream s;
  // Shapes must match before the loops, which index both pictures by got's bounds.
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    s << "got " << got.width << "x" << got.height << "x" << got.channels << ", want " << want.width << "x"
      << want.height << "x" << want.channels;
    return s.str();
  }
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int k = 0; k < got.channels; ++k)
        if (got.At(x, y)[k] != want.At(x, y)[k]) {
          // int{} prints the byte as a number rather than a character.
          s << "at (" << x << "," << y << ") channel " << k << ": got " << int{got.At(x, y)[k]} << ", want "
            << int{want.At(x, y)[k]};
          return s.str();
        }
  return "";
}

}  // namespace fmta
