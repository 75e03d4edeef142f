// greypaint's own logic: the two questions, reading the grey levels into its
// one picture, and its key handler.
#pragma once

#include "Rastrix.h"

extern Rastrix Image;

// Clears the terminal, asks for the size and reads the picture from standard
// input; ends the process with "Dados invalidos" and status 1 on bad input.
void LeTXT();
// Reads largura * altura values into Image, the first row read going to the
// top. False when the input ends early or holds anything but an int.
bool LeImagemTXT(int largura, int altura);
void keyboard(unsigned char key, int x, int y);
