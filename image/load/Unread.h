// The variants of the formats read that no decoder here reads: told by
// their own header fields, so that such a file is refused as what it is
// rather than as damaged. Pure data over the file's bytes, no decoder runs.
#pragma once

#include "Format.h"
#include "Source.h"

// What the file is, in a few words ("an RLE-compressed BMP"), when no
// decoder here reads it; nullptr for every other file.
const char* UnreadVariant(PictureFormat format, const Source& file);

// The words are the format rows' (FormatTable.h), numbered from 1 across
// them, so that the helper's answer can name them: the number of words that
// UnreadVariant gave (0 for null), and the words of a number (null for one
// no row has). These two are greyscribe's too; UnreadVariant the helper's.
unsigned UnreadKind(const char* variant);
const char* UnreadWords(unsigned kind);
