// An output file written under a temporary name beside its target and moved
// into place once complete and closed: the target holds either its previous
// contents or the new ones in full, also after a full disk, an interrupted
// run or a second instance writing the same file.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
 public:
  // Creates the temporary file; stream() is null when that fails.
  explicit OutputFile(const std::string& target);
  // Removes the temporary file unless it was moved into place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return fp; }
  // Whether the file can be made, as the constructor makes it, told in
  // message when not; a device or a pipe is left unopened.
  static bool canBeMade(const std::string& target, std::string& message);
  // Whether a file stands at the target, which commit() would replace.
  bool replacesAFile() const;
  // Flushes and closes the file and moves it into place; false when any
  // step failed, the target then unchanged.
  bool commit();
  // The errno value of the failure, also left in errno.
  int error() const { return failure; }
  // "cannot create FILE: reason" or "cannot write FILE: reason".
  std::string message() const;
  // Removes the temporary file being written, for a signal handler of the
  // program's own that ends the run: the file's own handler leaves it to it.
  static void removeTemporaryFile();

 private:
  void fail(int code);

  std::string target;
  std::string temporary;  // empty: written in place (a device or a pipe)
  FILE* fp = nullptr;
  bool created = false;
  int failure = 0;
};
