// greydecode: decodes one picture for greyscribe in a process of its own,
// limited before it reads a byte of the file (see image/load/Load.h).
#include "Helper.h"

int main(int argc, char** argv) { return RunDecoderHelper(argc, argv); }
