#include "Program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "Rastrix.h"

namespace {
const char* programName = "greytools";
}

void SetProgramName(const char* name) { programName = name; }
const char* ProgramName() { return programName; }

void SayError(const std::string& what) {
  const std::string line = std::string(programName) + ": " + what + "\n";
  // Standard error is the last place to say anything: a failure here has
  // nowhere else to go.
  for (std::size_t done = 0; done < line.size();) {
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
    if ((accepted & kOptionKeepAspect) != 0 && a == "--keep-aspect") {
      c.keepAspect = true;
      continue;
    }
    if ((accepted & kOptionQuiet) != 0 && (a == "-q" || a == "--quiet")) {
      c.quiet = true;
      continue;
    }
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

std::string VersionLine() { return std::string(programName) + " " + GREY_VERSION + "\n"; }

void AnswerCommandLine(const CommandLine& line, const char* helpText) {
  switch (line.action) {
    case CommandLine::Action::Run:
      return;
    case CommandLine::Action::Help:
      EmitText(helpText);
      std::exit(0);
    case CommandLine::Action::Version:
      EmitText(VersionLine().c_str());
      std::exit(0);
    case CommandLine::Action::BadOption:
      FailWith(2, "unknown option '" + line.bad + "' (" + programName + " --help lists the options)");
    case CommandLine::Action::MissingValue:
      FailWith(2, "option '" + line.bad + "' needs a file name (" + programName + " --help lists the options)");
  }
}

std::vector<char*> OperandVector(const char* program, const CommandLine& line) {
  std::vector<char*> args{const_cast<char*>(program)};
  for (const std::string& o : line.operands) args.push_back(const_cast<char*>(o.c_str()));
  args.push_back(nullptr);
  return args;
}
