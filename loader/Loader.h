// greypaint's own logic: the two questions, reading the grey levels into its
// one picture, and its key handler.
#pragma once

#include <string>

#include "Rastrix.h"

extern Rastrix Image;

// Clears the terminal (when standard output is one), asks for the size and
// reads the picture from standard input; ends the process with "Dados
// invalidos", the reason on standard error and status 1 on bad input.
void LeTXT();
// -o: once every value is read, the picture is saved into this file as a
// grey PNG, whole or not at all; a failure ends the process with status 1.
void SetPictureOutput(const std::string& name);
// -q: LeTXT asks nothing and says nothing but "Dados invalidos", and leaves
// the terminal as it is.
void SetQuiet();
// --no-window: LeTXT, then the end with status 0.
[[noreturn]] void LeTXTWithoutWindow();
// Reads largura * altura values into Image, the first row read going to the
// top. False when the input ends early or holds anything but an int.
bool LeImagemTXT(int largura, int altura);
void keyboard(unsigned char key, int x, int y);
