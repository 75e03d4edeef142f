#include "Loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "TextReader.h"
#include "Viewer.h"

Rastrix Image(3);

namespace {

TextReader input(0);

void Emit(const char* text) {
  if (!WriteStdoutText(text)) std::exit(1);
}

[[noreturn]] void Invalid() {
  Emit("Dados invalidos");
  std::exit(1);
}

}  // namespace

bool LeImagemTXT(int largura, int altura) {
  Emit("Iniciou Leitura...\n");
  unsigned char* data = Image.GetImagePtr();
  if (data == nullptr || largura != Image.SizeX() || altura != Image.SizeY() || Image.Channels() != 3) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(largura) * 3;
  for (int y = 0; y < altura; ++y) {
    char line[32];
    std::snprintf(line, sizeof line, "Lendo linha %d\n", y);
    Emit(line);
    // The first row read is the top row, the last row of the bottom-up buffer.
    unsigned char* p = data + static_cast<std::size_t>(altura - y - 1) * rowBytes;
    // A piece of the row at a time, so a row of any width needs no more.
    int values[4096];
    for (std::size_t left = static_cast<std::size_t>(largura); left > 0;) {
      const std::size_t n = left < 4096 ? left : 4096;
      if (input.Next(n, values) != TextReader::Result::Ok) return false;
      for (std::size_t x = 0; x < n; ++x, p += 3) {
        // Only the low 8 bits count: 256 is black, -1 is white.
        p[0] = p[1] = p[2] = static_cast<unsigned char>(values[x] & 0xFF);
      }
      left -= n;
    }
  }
  Emit("Concluiu Leitura.\n");
  return true;
}

void LeTXT() {
  // Clearing is a courtesy: without a terminal it fails and reading goes on.
  if (std::system("clear") == -1) {
  }
  int largura = 0;
  int altura = 0;
  Emit("Digite a largura da imagem(Eixo X): ");
  if (input.Next(largura) != TextReader::Result::Ok) Invalid();
  Emit("Digite a altura da imagem(Eixo Y): ");
  if (input.Next(altura) != TextReader::Result::Ok) Invalid();
  if (largura < 1 || altura < 1 || !Image.SetSize(largura, altura, 3)) Invalid();
  if (!LeImagemTXT(largura, altura)) Invalid();
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  if (key == kKeyEsc) {
    Image.Delete();
    std::exit(0);
  }
}
