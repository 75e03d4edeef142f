// The decoder helper's side: what greydecode does between its command line
// and its exit (the program itself is a thin main over this).
#pragma once

// Limits itself, reads the file on descriptor 0, runs the decoders of its
// command in turn, reports on descriptor 3 and hands the rows over. Returns
// the process's exit status.
int RunDecoderHelper(int argc, char** argv);
