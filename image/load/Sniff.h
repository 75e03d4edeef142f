// Which format a file is, from its first bytes alone (never its name): the
// signatures of the format table's rows (FormatTable.cpp), tried in order.
#pragma once

#include "Format.h"

// The format whose signature the bytes carry; TGA, which has none, when its
// 18-byte header holds together; Unknown otherwise.
PictureFormat SniffFormat(ByteView head);

// A short lower-case name for messages and tests ("png", "jpeg", ...).
const char* FormatName(PictureFormat format);
