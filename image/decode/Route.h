// Which decoder reads a file. SOIL reads everything first, except a few file
// variants that it decodes without complaint into a wrong picture; those go
// straight to the fallback decoder. The variants are the rows of one table in
// Route.cpp, each kept with a regression file that shows SOIL's wrong picture.
#pragma once

#include <cstddef>

enum class DecoderChoice { Soil, Fallback };

// Looks at the file's bytes only inside [file, file + size); a short, damaged
// or unknown file goes to SOIL, whose own checks then refuse it or not.
DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size);

// One row of the table: a variant sent to the fallback decoder.
struct RouteRow {
  const char* variant;     // the file variant
  const char* reason;      // what SOIL makes of it
  const char* regression;  // the file under tests/routing/files/ that shows it
  bool (*matches)(const unsigned char* file, std::size_t size);
};

std::size_t RouteRowCount();
const RouteRow& RouteRowAt(std::size_t index);
// The first row that claims the file, or RouteRowCount() when none does.
std::size_t MatchingRoute(const unsigned char* file, std::size_t size);
