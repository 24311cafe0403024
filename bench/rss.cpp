// bench-rss COMMAND [ARGS...]: runs COMMAND with its standard output sent to
// /dev/null (into a pipe that this program drains, when BENCH_RSS_PIPE=1)
// and prints its peak resident set size in KiB. Exits 1 when the
// command cannot be run or does not exit with status 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench-rss COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  bool intoPipe = std::getenv("BENCH_RSS_PIPE") && std::string_view(std::getenv("BENCH_RSS_PIPE")) == "1";
  int drain[2] = {-1, -1};
  if (intoPipe && pipe(drain) != 0) {
    std::perror("pipe");
    return 1;
  }
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    int out = intoPipe ? drain[1] : open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    if (intoPipe) close(drain[0]);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  if (intoPipe) {
    close(drain[1]);
    static char chunk[1 << 16];
    while (read(drain[0], chunk, sizeof chunk) > 0) {
    }
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-rss: %s failed\n", argv[1]);
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}
