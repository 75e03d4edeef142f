/*
 * Text helpers, process endings and command-line reading that the rest of the program builds on.
 * Arguments go through ParseCommandLine, which does no output and does not exit but records what
 * it found in a CommandLine; AnswerCommandLine then prints or fails on that record, and
 * OperandVector turns its operands back into an argv. Failures funnel through FailWith and
 * SayError, with Quoted making odd bytes visible in the message. The program name is shared by all
 * error lines, so SetProgramName has to run before anything that may fail.
 */
#include "Program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "Console.h"
#include "Rastrix.h"

namespace {
// Only the pointer is kept, so the string given to SetProgramName must live until the process
// ends.
const char* programName = "greytools";
}

void SetProgramName(const char* name) { programName = name; }
const char* ProgramName() { return programName; }

namespace {

// Fine inside double quotes as they are: a name holding ' and only these is
// shown in double quotes ("it's"), which reads better than 'it'\''s'.
bool DoubleQuoteSafe(unsigned char c) {
  // strchr also matches its own terminating zero, so a NUL byte passes here; Quoted has already
  // cleared plain for it because PrintableAt returns 0.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 ||
         std::strchr(" %+,-./:@]_'", c) != nullptr;
}

// Printable characters: their length in bytes; 0 for a byte that must be
// escaped (a control, or what the locale's character set does not print).
std::size_t PrintableAt(const std::string& s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return c >= 0x20 && c < 0x7F ? 1 : 0;
  std::mbstate_t state{};
  wchar_t wc = 0;
  const std::size_t n = std::mbrtowc(&wc, s.data() + at, s.size() - at, &state);
  // mbrtowc reports an invalid or incomplete sequence as (size_t)-1 or -2, both far larger than
  // what is left, so the second test catches them.
  if (n == 0 || n > s.size() - at || std::iswprint(static_cast<wint_t>(wc)) == 0) return 0;
  return n;
}

void Escape(std::string& out, unsigned char c) {
  // \a \b \t \n \v \f \r by their letters, as a shell's $'...' reads them.
  static const char letters[] = "abtnvfr";
  // The codes from \a to \r are 7 to 13 without a gap, so \n (10) takes letters[3], 'n'.
  if (c >= '\a' && c <= '\r') {
    out += '\\';
    out += letters[c - '\a'];
    return;
  }
  char octal[5];
  // Three digits are written even for small values, so a digit that follows in the text is not
  // read as part of the escape. Backslash, digits and the ending zero fill the five bytes exactly.
  std::snprintf(octal, sizeof octal, "\\%03o", c);
  out += octal;
}

}  // namespace

std::string Quoted(const std::string& text) {
  bool quote = false, plain = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = PrintableAt(text, i);
    if (n == 0) plain = false;
    for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
      quote = quote || text[i + k] == '\'';
      plain = plain && DoubleQuoteSafe(static_cast<unsigned char>(text[i + k]));
    }
    i += n == 0 ? 1 : n;
  }
  // it's comes out as "it's", but it's $5 takes the long way below, since a shell would expand the
  // $ inside double quotes.
  if (quote && plain) return "\"" + text + "\"";
  // Inside single quotes everything printable stands for itself; a quote
  // closes them, is escaped and opens them again; the rest goes into $'...'.
  std::string out = "'";
  bool escaping = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = PrintableAt(text, i);
    // The closing quote ends whichever form is open, '...' or $'...', and a plain one is open
    // afterwards; hence escaping is reset.
    if (text[i] == '\'') {
      out += "'\\''";
      escaping = false;
      ++i;
    } else if (n == 0) {
      if (!escaping) out += "'$'";
      escaping = true;
      Escape(out, static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      // Closes $'...' and opens a plain quote: a, line feed, b gives 'a'$'\n''b'.
      if (escaping) out += "''";
      escaping = false;
      out.append(text, i, n);
      i += n;
    }
  }
  return out + "'";
}

std::string QuotedValue(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return Quoted(text);
  std::size_t cut = limit;
  // Back to the start of a character the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Nothing but continuation bytes up to the limit is not valid UTF-8, so the cut goes back to the
  // limit rather than showing nothing.
  if (cut == 0) cut = limit;
  return Quoted(text.substr(0, cut)) + "...";
}

void SayError(const std::string& what) {
  const std::string line = std::string(programName) + ": " + what + "\n";
  // Standard error is the last place to say anything: a failure here has
  // nowhere else to go.
  for (std::size_t done = 0; done < line.size();) {
    // write may take only part of the line, so the loop goes on from the first byte not yet
    // written; an interrupted call is simply repeated.
    const ssize_t w = ::write(2, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

void FailWith(int status, const std::string& what) {
  SayError(what);
  std::exit(status);
}

void Emit(const char* p, std::size_t n) {
  if (!WriteStdout(p, n)) FailWith(1, std::string("standard output: ") + std::strerror(errno));
}

void EmitText(const char* text) { Emit(text, std::strlen(text)); }

void Quit(Rastrix& image) {
  // std::exit does not run the destructors of local objects, so the picture is released explicitly
  // first.
  image.Delete();
  std::exit(0);
}

const std::vector<ToolkitOption>& ToolkitOptions() {
  static const std::vector<ToolkitOption> options{{"-display", true}, {"-geometry", true}, {"-iconic", false},
                                                  {"-direct", false}, {"-indirect", false}, {"-gldebug", false},
                                                  {"-sync", false}};
  return options;
}

CommandLine ParseCommandLine(int argc, char** argv, unsigned accepted) {
  CommandLine c;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Once "--" has been seen even a second "--" lands here as an operand.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      c.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      c.action = CommandLine::Action::Help;
      return c;
    }
    if (a == "--version") {
      c.action = CommandLine::Action::Version;
      return c;
    }
    if (a == "-n" || a == "--no-window") {
      c.noWindow = true;
      continue;
    }
    // An option whose bit is not in accepted falls through to the toolkit's table and ends as
    // BadOption.
    if ((accepted & kOptionKeepAspect) != 0 && a == "--keep-aspect") {
      c.keepAspect = true;
      continue;
    }
    if ((accepted & kOptionQuiet) != 0 && (a == "-q" || a == "--quiet")) {
      c.quiet = true;
      continue;
    }
    if ((accepted & kOptionSize) != 0 && a == "--size") {
      c.size = true;
      continue;
    }
    // The next argument is taken as the file name whatever it looks like, even "--help".
    // "--output=" gives an empty name with hasOutput set, which tells it from no option at all; a
    // repeated option replaces the earlier name.
    if ((accepted & kOptionOutput) != 0 && (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0)) {
      if (a.rfind("--output=", 0) == 0) {
        c.output = a.substr(9);
      } else if (i + 1 < argc) {
        c.output = argv[++i];
      } else {
        c.action = CommandLine::Action::MissingValue;
        c.bad = a;
        return c;
      }
      c.hasOutput = true;
      continue;
    }
    bool known = false;
    for (const ToolkitOption& t : ToolkitOptions()) {
      if (a != t.name) continue;
      known = true;
      // "-display :1 a.png" puts "-display" and ":1" here and leaves "a.png" to the operands.
      c.toolkit.push_back(a);
      // A missing value is the toolkit's to complain about, as it always was.
      if (t.takesValue && i + 1 < argc) c.toolkit.push_back(argv[++i]);
      break;
    }
    if (!known) {
      c.action = CommandLine::Action::BadOption;
      c.bad = a;
      return c;
    }
  }
  return c;
}

std::string VersionLine() {
  return std::string(programName) + " (greytools) " + GREY_VERSION +
         "\n"
         "Copyright (c) the greytools authors.\n"
         "License MIT: see the LICENSE file that comes with greytools.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

void AnswerCommandLine(const CommandLine& line, const char* helpText) {
  switch (line.action) {
    case CommandLine::Action::Run:
      return;
    case CommandLine::Action::Help:
      // Emit ends with status 1 itself when writing fails, so the exit with 0 is not reached then.
      EmitText(helpText);
      std::exit(0);
    case CommandLine::Action::Version:
      EmitText(VersionLine().c_str());
      std::exit(0);
    case CommandLine::Action::BadOption:
      FailWith(2, "unknown option " + Quoted(line.bad) + " (" + programName + " --help lists the options)");
    case CommandLine::Action::MissingValue:
      FailWith(2, "option " + Quoted(line.bad) + " needs a file name (" + programName + " --help lists the options)");
  }
}

std::vector<char*> OperandVector(const char* program, const CommandLine& line) {
  // The entries point into line.operands, so line must outlive the vector and its operands must
  // stay unchanged. The closing null is counted in size(): one operand gives three entries and an
  // argc of 2.
  std::vector<char*> args{const_cast<char*>(program)};
  for (const std::string& o : line.operands) args.push_back(const_cast<char*>(o.c_str()));
  args.push_back(nullptr);
  return args;
}
