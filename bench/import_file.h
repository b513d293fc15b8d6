// Adding a history file to an archive, for the archive's benchmarks: a file
// that cannot be read ends the benchmark.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive.h"
#include "download.h"

namespace bench {

inline void importFile(archive::Archive& store, const std::string& file) {
  archive::Download download;
  std::string error;
  if (!archive::readDownload(file, download, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  store.add(download);
}

}  // namespace bench
