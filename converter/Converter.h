// greyscribe's own logic: the start routine, the text image export and the
// grey conversion of its one picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Program.h"
#include "Rastrix.h"

extern Rastrix Image;

// Argument check, load and export, with argv the program name and the
// operands; ends the process on a wrong command line or a file that cannot
// be loaded.
void ConverterStart(int argc, char** argv);
// --no-window: ConverterStart, then the end with status 0.
[[noreturn]] void ConverterWithoutWindow(int argc, char** argv);
// --size: the size line the text image would start with, from the decoder
// helper's answer on the header, without a decode; a file that cannot be
// loaded fails as it does in ConverterStart. Ends the process.
[[noreturn]] void ConverterSize(int argc, char** argv);
// Before the window exists: starts decoding the file the command line names,
// so the decoder works while the window opens. Prints nothing; the argument
// check and every message still come after the window, in ConverterStart.
void ConverterPrefetch(const CommandLine& line);
// -o: the text image goes to this file, whole or not at all, instead of to
// standard output; the messages and the size lines of g stay there. "-" is
// standard output.
void SetTextOutput(const std::string& name);
void CarregaImagem(char* nome);
void ExportaImagem();
void ConvertToGrayscale();
void keyboard(unsigned char key, int x, int y);

// Formats pixel row y (0 = bottom) as a text image line with its line feed
// into out, which holds at least 4 * SizeX() + 1 bytes. Returns the length.
std::size_t FormatTextRow(const Rastrix& image, int y, char* out);

// The whole pages [from, to) within rows first .. first + n - 1 from the top
// of a bottom-up picture of `height` rows of `stride` bytes at `base`, pages
// of `page` bytes; from >= to when the rows hold no whole page.
struct PageSpan {
  std::uintptr_t from, to;
};
PageSpan PagesWithinRows(std::uintptr_t base, std::size_t stride, std::size_t height, std::size_t first,
                         std::size_t n, std::uintptr_t page);
