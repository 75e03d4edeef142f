#include "Loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LayoutRows.h"
#include "TextReader.h"
#include "Viewer.h"
#include "Workers.h"

Rastrix Image(3);

namespace {

TextReader input(0);

// Values read per call of the reader: a piece of a row at a time, so a row
// of any width needs no more than this on the stack.
constexpr std::size_t kValuesPerRead = 4096;

// Standard output and standard error are the same terminal: what one leaves
// at the end of a line the other would go on from.
bool SameTerminal() {
  struct stat out {}, err {};
  return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

[[noreturn]] void Invalid(const std::string& why) {
  EmitText("Dados invalidos");
  // "Dados invalidos" ends without a line feed: on a shared terminal the
  // reason starts a line of its own.
  if (SameTerminal()) {
    while (::write(STDERR_FILENO, "\n", 1) < 0 && errno == EINTR) {
    }
  }
  FailWith(1, why);
}

// Why a value could not be read, after "row 3, value 17: " or "width: ".
std::string Refusal(TextReader::Result r) {
  switch (r) {
    case TextReader::Result::NotInteger:
      return QuotedValue(input.Refused()) + " is not a whole number";
    case TextReader::Result::OutOfRange:
      return QuotedValue(input.Refused()) + " is outside -2147483648 ... 2147483647";
    case TextReader::Result::ReadError:
      return std::string("standard input: ") + std::strerror(input.ErrorNumber());
    case TextReader::Result::End:
    case TextReader::Result::Ok:
      break;
  }
  return "the text ended";
}

// The width or the height.
int ReadSide(const char* what) {
  int v = 0;
  const TextReader::Result r = input.Next(v);
  if (r == TextReader::Result::End) Invalid(std::string("the text ended before the ") + what);
  if (r == TextReader::Result::ReadError) Invalid(Refusal(r));
  if (r != TextReader::Result::Ok) Invalid(std::string(what) + ": " + Refusal(r));
  return v;
}

// Set when LeImagemTXT returns false: what to say on standard error.
std::string readFailure;

// -q: no questions, no progress, no clearing; only a failure is said.
bool quiet = false;

// Standard output's dialogue, unless quiet.
void Say(const char* text) {
  if (!quiet) EmitText(text);
}

// -o's file, when there is one.
bool savePicture = false;
std::string pictureName;

// "Lendo linha N" for rows [from, to), gathered into few writes: the one
// place that words the progress line.
void EmitProgress(int from, int to) {
  if (quiet) return;
  std::string lines;
  for (int y = from; y < to; ++y) {
    char line[32];
    lines.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "Lendo linha %d\n", y)));
    if (lines.size() >= (1 << 16)) {
      Emit(lines.data(), lines.size());
      lines.clear();
    }
  }
  Emit(lines.data(), lines.size());
}

// A redirected file is read by offset: the rows in the converter's own
// layout all at once, by several threads. Returns how many rows from the top
// are in place, the reader standing at the start of the next.
int LayoutRowsRead(int largura, int altura) {
  struct stat st {};
  off_t at = 0;
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || !input.Position(at)) return 0;
  LayoutPlan plan;
  plan.fd = STDIN_FILENO;
  plan.start = at;
  plan.width = largura;
  plan.height = altura;
  plan.pixels = Image.GetImagePtr();
  plan.threads = WorkerThreads();
  const int rows = ReadLayoutRows(plan);
  EmitProgress(0, rows);
  if (rows > 0 && !input.SeekTo(at + static_cast<off_t>(rows) * LayoutRowBytes(largura)))
    Invalid(std::string("standard input: ") + std::strerror(errno));
  return rows;
}

}  // namespace

bool LeImagemTXT(int largura, int altura) {
  Say("Iniciou Leitura...\n");
  readFailure = "the picture is not " + std::to_string(largura) + " x " + std::to_string(altura);
  if (Image.GetImagePtr() == nullptr || largura != Image.SizeX() || altura != Image.SizeY() || Image.Channels() != 3)
    return false;
  for (int y = LayoutRowsRead(largura, altura); y < altura; ++y) {
    EmitProgress(y, y + 1);
    // The first row read is the top row, the last row of the bottom-up buffer.
    unsigned char* p = Image.RowAddress(altura - y - 1);
    int values[kValuesPerRead];
    for (std::size_t left = static_cast<std::size_t>(largura); left > 0;) {
      const std::size_t n = left < kValuesPerRead ? left : kValuesPerRead;
      const TextReader::Result r = input.Next(n, values);
      if (r != TextReader::Result::Ok) {
        const long long x = static_cast<long long>(largura - left + input.Stored());
        if (r == TextReader::Result::End)
          readFailure = "the text ended after " + std::to_string(static_cast<long long>(y) * largura + x) + " of " +
                        std::to_string(static_cast<long long>(largura) * altura) + " values";
        else if (r == TextReader::Result::ReadError)
          readFailure = Refusal(r);
        else
          readFailure = "row " + std::to_string(y) + ", value " + std::to_string(x) + ": " + Refusal(r);
        return false;
      }
      for (std::size_t x = 0; x < n; ++x, p += 3) {
        // Only the low 8 bits count: 256 is black, -1 is white.
        p[0] = p[1] = p[2] = static_cast<unsigned char>(values[x] & 0xFF);
      }
      left -= n;
    }
  }
  Say("Concluiu Leitura.\n");
  return true;
}

void LeTXT() {
  // Clearing is a courtesy to a terminal, and only the screen: the
  // scrollback stays, and a redirected output gets no escape codes. Without
  // a terminal the command fails and reading goes on.
  if (!quiet && ::isatty(STDOUT_FILENO) == 1 && std::system("clear -x") == -1) {
  }
  Say("Digite a largura da imagem(Eixo X): ");
  const int largura = ReadSide("width");
  Say("Digite a altura da imagem(Eixo Y): ");
  const int altura = ReadSide("height");
  if (largura < 1) Invalid("width " + std::to_string(largura) + ": must be at least 1");
  if (altura < 1) Invalid("height " + std::to_string(altura) + ": must be at least 1");
  // Every byte is written as the rows are read, so the picture is not
  // filled first: its memory grows with what has arrived.
  std::size_t bytes = 0;
  if (!ImageByteCount(largura, altura, 3, bytes))
    Invalid(std::to_string(largura) + " x " + std::to_string(altura) + " is larger than the " +
            std::to_string(MaxImageBytes) + " bytes a picture may hold");
  if (!Image.SetSizeUnfilled(largura, altura, 3))
    Invalid(std::to_string(largura) + " x " + std::to_string(altura) + ": " + std::strerror(ENOMEM));
  if (!LeImagemTXT(largura, altura)) Invalid(readFailure);
  if (savePicture && !Image.Save(pictureName.c_str())) FailWith(1, Quoted(pictureName) + ": " + std::strerror(errno));
}

void SetQuiet() { quiet = true; }

void SetPictureOutput(const std::string& name) {
  savePicture = true;
  pictureName = name;
}

void LeTXTWithoutWindow() {
  LeTXT();
  std::exit(0);
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  if (key == kKeyEsc) QuitViewer();
}
