// Runs a program as the unprivileged user nobody, so that file permissions
// hold for a test that runs as root: as_nobody PROGRAM [ARGUMENT...]
#include <grp.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  constexpr uid_t NOBODY = 65534;
  if (argc < 2) {
    std::fprintf(stderr, "usage: as_nobody PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
    std::perror("as_nobody: cannot become nobody");
    return 125;
  }
  execv(argv[1], argv + 1);
  std::perror("as_nobody: cannot run the program");
  return 126;
}
