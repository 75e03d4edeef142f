/*
 * Starts the program that reads a text image from standard input and shows it in a window, or only
 * checks it under -n. Options are parsed and refused first, then quiet mode and the PNG output are
 * set through calls of their own, because the reading functions take no arguments. Control then
 * goes either to the windowless read or to the viewer, which gets the drawing, start and keyboard
 * callbacks.
 */
#include <clocale>

#include "Loader.h"
#include "Viewer.h"

namespace {

// The command-line tests compare the first line exactly and search the rest for words such as
// "Exit status" and "man ". The 500x500 named below repeats the size given in main, so change both
// together.
const char kHelp[] =
    "Usage: greypaint [-n] < picture.txt\n"
    "       greypaint [-n] -o picture.png < picture.txt\n"
    "       greypaint [-n]       (then type the width, the height and the levels)\n"
    "Reads a text image from standard input (the width, the height, then the grey\n"
    "levels, top row first) and shows the grey picture in a window: Esc quits.\n"
    "\n"
    "  -n, --no-window    read and check the text image and end, without a window:\n"
    "                     \"Concluiu Leitura.\" and status 0, or \"Dados invalidos\"\n"
    "  -o, --output FILE  save the grey picture read into FILE as an 8-bit grey PNG,\n"
    "                     whole or not at all, before the picture is shown\n"
    "  -q, --quiet        print no questions and no progress, and clear nothing: only\n"
    "                     \"Dados invalidos\" and the reason of a failure are said\n"
    "      --keep-aspect  show the picture at its own aspect ratio, centred\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "\n"
    "The window toolkit's options (-display NAME, -geometry WxH+X+Y, -iconic,\n"
    "-direct, -indirect, -gldebug, -sync) are passed on to it; -geometry's size and\n"
    "place replace the window's own 500x500+10+10. greypaint takes no file\n"
    "argument: it reads standard input.\n"
    "\n"
    "Standard output gets the two questions, \"Iniciou Leitura...\", one \"Lendo\n"
    "linha N\" per row, \"Concluiu Leitura.\" or \"Dados invalidos\"; standard error\n"
    "gets one line with the reason of any failure. The terminal is cleared first\n"
    "(the screen, not the scrollback) only when standard output is one.\n"
    "Exit status: 0 after Esc, or once the text image is read with -n; 1 a text\n"
    "image that is cut short or holds a wrong value, or a failed write; 2 an\n"
    "unknown option or a file argument.\n"
    "Manual: man greypaint\n";

// Fits LeTXT, called without arguments, to the argc/argv callback the viewer settings hold.
void Start(int /*argc*/, char** /*argv*/) { LeTXT(); }

}  // namespace

int main(int argc, char** argv) {
  // The character set only: which bytes of a name can be shown as they are.
  std::setlocale(LC_CTYPE, "");
  // Set before parsing, so that a refused option is already reported as "greypaint: ...".
  SetProgramName("greypaint");
  const CommandLine line = ParseCommandLine(argc, argv, kOptionOutput | kOptionKeepAspect | kOptionQuiet);
  // Comes before the operand check, so -h beside a file name still gets the help.
  AnswerCommandLine(line, kHelp);
  if (!line.operands.empty())
    FailWith(2, Quoted(line.operands[0]) + ": takes no file argument, it reads standard input (greypaint < " +
                    Quoted(line.operands[0]) + ")");
  if (line.quiet) SetQuiet();
  if (line.hasOutput) {
    // Standard output holds the dialogue: a picture has no place there.
    if (line.output == "-") FailWith(2, "-o -: the picture cannot go to standard output, which holds the questions");
    SetPictureOutput(line.output);
  }
  // No else follows: if this call returned, the viewer would start despite -n.
  if (line.noWindow) LeTXTWithoutWindow();
  const ViewerSettings settings{"Image Loader", 500, 500, &Image, Start, keyboard};
  RunViewer(argv[0], line, settings);
}
