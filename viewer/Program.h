// What both programs do alike around their own logic: standard output that
// is written whole or ends the program, the one standard-error line of a
// failure, the quit that Esc and a closed window share, and the command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Rastrix;

// "greyscribe" or "greypaint": the start of every standard-error line.
void SetProgramName(const char* name);
const char* ProgramName();

// A name or a value as standard error shows it, always quoted the way a
// shell would take it back: 'photo.png', "it's", ''$'\033' for an escape,
// '' for nothing; what the locale cannot print comes out as $'\ooo'.
std::string Quoted(const std::string& text);
// At most `limit` bytes of a value read from input (never a character cut in
// two), quoted, and "..." after it when there was more.
std::string QuotedValue(const std::string& text, std::size_t limit = 16);

// Writes "NAME: what" and a line feed to standard error.
void SayError(const std::string& what);
// SayError, then ends the process with that status.
[[noreturn]] void FailWith(int status, const std::string& what);

// Writes to standard output or, when that fails (a full disk), says why on
// standard error and ends with status 1: a text image cut short must not pass
// for a complete one.
void Emit(const char* p, std::size_t n);
void EmitText(const char* text);

// Esc, a window closed from outside: the picture released, status 0.
[[noreturn]] void Quit(Rastrix& image);

// The window toolkit's own options, which it takes off the command line when
// it starts; both programs let them through to it.
struct ToolkitOption {
  const char* name;
  bool takesValue;
};
const std::vector<ToolkitOption>& ToolkitOptions();

// Options only some of the programs take: each names the ones it does, and
// to the others they are unknown.
enum ProgramOption : unsigned {
  kOptionOutput = 1u << 0,      // -o FILE, --output FILE
  kOptionKeepAspect = 1u << 1,  // --keep-aspect
  kOptionQuiet = 1u << 2,       // -q, --quiet
  kOptionSize = 1u << 3,        // --size
};

// The command line as both programs read it, before anything else is done.
struct CommandLine {
  enum class Action { Run, Help, Version, BadOption, MissingValue };
  Action action = Action::Run;
  bool noWindow = false;
  bool keepAspect = false;
  bool quiet = false;
  bool size = false;
  bool hasOutput = false;
  std::string output;                   // -o's file name
  std::string bad;                      // the option not understood, or the one without its value
  std::vector<std::string> toolkit;     // the toolkit's options with their values, in order
  std::vector<std::string> operands;    // everything else: picture names, "-"
};

// Reads argv[1 ..]: -h/--help, --version, -n/--no-window, the `accepted`
// ProgramOptions, the toolkit's options, "--" (everything after it is an
// operand), "-" (standard input, an operand). The first --help, --version,
// unknown option or option without its value decides the action.
CommandLine ParseCommandLine(int argc, char** argv, unsigned accepted = 0);

// The answer to --version: "NAME (greytools) VERSION", then the copyright,
// the licence and the warranty, a line each.
std::string VersionLine();

// --help (the text on standard output), --version, or an unknown option (one
// line on standard error, status 2) end the program here, before any display
// or input is touched; a Run line returns.
void AnswerCommandLine(const CommandLine& line, const char* helpText);

// The operands again as an argument vector: the program name first, then the
// operands; the strings stay owned by `line`.
std::vector<char*> OperandVector(const char* program, const CommandLine& line);
