#include "Converter.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Console.h"
#include "Load.h"
#include "Viewer.h"

Rastrix Image(3);

namespace {

// A failed write to standard output (a full disk) must not pass for a
// complete text image.
void Emit(const char* p, std::size_t n) {
  if (!WriteStdout(p, n)) std::exit(1);
}

void EmitSizeLine() {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%d %d\n", Image.SizeX(), Image.SizeY());
  Emit(line, static_cast<std::size_t>(n));
}

// The 4-character field of every grey level, right-aligned.
struct FieldTable {
  char text[256][4];
  FieldTable() {
    for (int v = 0; v < 256; ++v) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%4d", v);
      std::memcpy(text[v], buf, 4);
    }
  }
};
const FieldTable fields;

// The three weighted products of PointIntensity for every sample value, each
// the very double the expression computes; summed in its order, (red + green)
// + blue, they give the same intensity bit for bit without the conversions
// and multiplications per pixel.
struct ProductTable {
  double red[256];
  double green[256];
  double blue[256];
  ProductTable() {
    for (int v = 0; v < 256; ++v) {
      red[v] = 0.3 * static_cast<double>(v);
      green[v] = 0.59 * static_cast<double>(v);
      blue[v] = 0.11 * static_cast<double>(v);
    }
  }
  int Grey(const unsigned char* px) const { return static_cast<int>((red[px[0]] + green[px[1]]) + blue[px[2]]); }
};
const ProductTable products;

}  // namespace

std::size_t FormatTextRow(const Rastrix& image, int y, char* out) {
  const unsigned char* row = image.GetImagePtr();
  const int w = image.SizeX();
  const int c = image.Channels();
  char* o = out;
  if (row != nullptr && y >= 0 && y < image.SizeY()) {
    row += static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * static_cast<std::size_t>(c);
    for (int x = 0; x < w; ++x, row += c) {
      std::memcpy(o, fields.text[products.Grey(row) & 0xFF], 4);
      o += 4;
    }
  }
  *o++ = '\n';
  return static_cast<std::size_t>(o - out);
}

void ExportaImagem() {
  EmitSizeLine();
  std::vector<char> line(4 * static_cast<std::size_t>(Image.SizeX()) + 1);
  for (int y = Image.SizeY() - 1; y >= 0; --y) {
    const std::size_t n = FormatTextRow(Image, y, line.data());
    Emit(line.data(), n);
  }
}

void ConvertToGrayscale() {
  EmitSizeLine();
  unsigned char* data = Image.GetImagePtr();
  if (data == nullptr) return;
  // Each pixel's new value depends on its own old value only, so one pass
  // over the buffer in memory order gives what the row-by-row walk gives.
  const std::size_t c = static_cast<std::size_t>(Image.Channels());
  const std::size_t pixels = static_cast<std::size_t>(Image.SizeX()) * static_cast<std::size_t>(Image.SizeY());
  unsigned char* px = data;
  for (std::size_t n = 0; n < pixels; ++n, px += c) {
    const auto v = static_cast<unsigned char>(products.Grey(px) & 0xFF);
    px[0] = px[1] = px[2] = v;  // alpha, where there is one, stays
  }
}

void CarregaImagem(char* nome) {
  if (Image.Load(nome) == 0) {
    Emit("Imagem nao encontrada!\n", 23);
    std::exit(1);
  }
}

void ConverterPrefetch(int argc, char** argv) {
  // The options the windowing toolkit takes off the command line when it
  // starts; what is left is what ConverterStart will see. A wrong guess only
  // costs a decode that is thrown away.
  const char* file = nullptr;
  int left = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if ((std::strcmp(a, "-display") == 0 || std::strcmp(a, "-geometry") == 0) && i + 1 < argc) {
      ++i;
      continue;
    }
    if (std::strcmp(a, "-direct") == 0 || std::strcmp(a, "-indirect") == 0 || std::strcmp(a, "-iconic") == 0 ||
        std::strcmp(a, "-gldebug") == 0 || std::strcmp(a, "-sync") == 0)
      continue;
    file = a;
    ++left;
  }
  if (left == 1) PrefetchPicture(file);
}

void ConverterStart(int argc, char** argv) {
  if (argc != 2) {
    static const char usage[] = "Formato: ./greyscribe NomeDaImagem > NomeDoTxt\n";
    Emit(usage, sizeof usage - 1);
    std::exit(1);
  }
  CarregaImagem(argv[1]);
  ExportaImagem();
  EndDecoding();
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  switch (key) {
    case kKeyEsc:
      Image.Delete();
      std::exit(0);
    case 'g':
      ConvertToGrayscale();
      glutPostRedisplay();
      break;
    default:
      break;
  }
}
