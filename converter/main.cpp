/*
 * Turns the command line into one of three runs: the size line alone, the text image without a
 * window, or the text image followed by the viewer. Parsing comes first and its result steers
 * everything after it. The first two runs end the process inside the converter call, so control
 * reaches the viewer only when neither was asked for. There the decode is started ahead of the
 * window, and the converter's start routine and key handler are handed over as callbacks.
 */
#include <clocale>
#include <string>

#include "Converter.h"
#include "Outcome.h"
#include "Viewer.h"

namespace {

std::string Help() {
  // The formats are wrapped in a std::string so that + joins text; two plain character pointers
  // could not be added.
  return
    "Usage: greyscribe [-n] PICTURE > picture.txt\n"
    "       greyscribe [-n] - < PICTURE > picture.txt\n"
    "       greyscribe [-n] -o picture.txt PICTURE\n"
    "       greyscribe --size PICTURE\n"
    "Writes the grey levels of PICTURE as a text image to standard output, then\n"
    "shows the picture in a window: g turns it grey (and writes one more size\n"
    "line), Esc quits.\n"
    "\n"
    "  -n, --no-window    write the text image and end, without a window or display\n"
    "  -o, --output FILE  write the text image into FILE, whole or not at all (FILE\n"
    "                     is left as it was when the picture cannot be written)\n"
    "      --size         write only the size line the text image would start with\n"
    "                     (width and height), read from the picture's header\n"
    "                     without decoding it, and end; no window\n"
    "      --keep-aspect  show the picture at its own aspect ratio, centred\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "  --                 end of the options: a name after it may start with a dash\n"
    "\n"
    "PICTURE is a picture file: " + std::string(ReadableFormats()) + ".\n"
    "As -, /dev/stdin, a pipe or a FIFO it is read whole from that stream first, up to\n"
    "2147483647 bytes. The window toolkit's options (-display NAME, -geometry\n"
    "WxH+X+Y, -iconic, -direct, -indirect, -gldebug, -sync) are passed on to it;\n"
    "-geometry's size and place replace the window's own 1000x500+10+10.\n"
    "\n"
    "Standard output gets the text image and the messages \"Error loading image\n"
    "NAME.\" and \"Imagem nao encontrada!\"; standard error gets one line with the\n"
    "reason of any failure.\n"
    "Exit status: 0 after Esc, or once the text image is written with -n (the\n"
    "size line with --size); 1 a wrong number of pictures, a picture that cannot\n"
    "be loaded or a failed write; 2 an unknown option, or --size with -o.\n"
    "Manual: man greyscribe\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The character set only: which bytes of a name can be shown as they are.
  std::setlocale(LC_CTYPE, "");
  SetProgramName("greyscribe");
  const CommandLine line = ParseCommandLine(argc, argv, kOptionOutput | kOptionKeepAspect | kOptionSize);
  // The temporary string from Help() lives until this call returns, so the pointer must not be
  // kept beyond it.
  AnswerCommandLine(line, Help().c_str());
  if (line.size) {
    // Only the size line, on standard output, as a script reads it.
    if (line.hasOutput) FailWith(2, "--size writes to standard output: it takes no -o (greyscribe --help lists the options)");
    // The count passed on leaves out the vector's last element: one picture must give 2, the
    // program name and the operand, or CheckOperands ends with status 1.
    std::vector<char*> args = OperandVector(argv[0], line);
    ConverterSize(static_cast<int>(args.size()) - 1, args.data());
  }
  // Must come before any conversion, which picks its destination when the first decoded rows
  // arrive.
  if (line.hasOutput) SetTextOutput(line.output);
  if (line.noWindow) {
    // No display, toolkit or OpenGL: the start routine on its own.
    std::vector<char*> args = OperandVector(argv[0], line);
    ConverterWithoutWindow(static_cast<int>(args.size()) - 1, args.data());
  }
  // ConverterStart keeps the pixels in memory after the text is written, because the window still
  // draws from Image.
  const ViewerSettings settings{"Image Converter", 1000, 500, &Image, ConverterStart, keyboard};
  ConverterPrefetch(line);
  RunViewer(argv[0], line, settings);
}
