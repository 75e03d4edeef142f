// A file the programs write that is whole or absent: written under a
// temporary name in the folder of its target and renamed onto the target once
// it is complete, so a failure (a full disk, a refused picture, a signal)
// leaves the target as it was, or not there at all.
#pragma once

#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the temporary file for `name`, which gets the mode a shell's
  // redirection gives (0666 less the umask; an existing file keeps its own).
  // A symbolic link has its target replaced; a device or FIFO is written in
  // place, as a redirection would. False, with errno, when that cannot be.
  bool Open(const std::string& name);
  int Fd() const { return fd_; }
  // Closes the file and puts it in place. False, with errno, when that fails;
  // the temporary file is then gone.
  bool Commit();
  // Closes and removes the temporary file.
  void Abandon();

  // Where a name leads once its symbolic links are followed, up to 40 of
  // them; the name itself when it is not a link (or does not exist).
  static std::string Resolve(const std::string& name, int& error);

 private:
  int fd_ = -1;
  bool inPlace_ = false;  // a device or FIFO: no temporary file
  std::string target_;
  std::string temp_;
};
