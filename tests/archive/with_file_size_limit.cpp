// Runs a program that can write no file beyond a size, as on a full disk:
// with_file_size_limit BYTES PROGRAM [ARGUMENT...]. Writes past the limit
// fail with EFBIG instead of raising SIGXFSZ.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: with_file_size_limit BYTES PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const rlim_t bytes = std::strtoull(argv[1], nullptr, 10);
  const rlimit limit{bytes, bytes};
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("with_file_size_limit: cannot set the limit");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("with_file_size_limit: cannot run the program");
  return 126;
}
