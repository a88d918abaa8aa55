// Start-up time of the application against the bare web-view program: from
// the launch of the process to its "first-paint" line (the first draw of the
// library window after its page has loaded). The two programs run in turn,
// so that load from elsewhere falls on both alike; medians are compared.
//   startup_bench [--runs N] <application> <bare web-view program>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 30'000;
constexpr std::string_view kMarker = "first-paint ";

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

// Milliseconds from fork to the painted frame, or nothing on failure.
std::optional<double> time_one_start(const std::string &program) {
  int out[2];
  if (pipe(out) != 0)
    return std::nullopt;
  const long long launched = monotonic_us();
  const pid_t child = fork();
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    // A group of its own, so that its web processes end with it.
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  close(out[1]);

  std::optional<double> elapsed;
  std::string text;
  char buffer[4096];
  const long long deadline = launched + kTimeoutMs * 1000LL;
  while (!elapsed) {
    const long long left_ms = (deadline - monotonic_us()) / 1000;
    pollfd fd{out[0], POLLIN, 0};
    if (left_ms <= 0 || poll(&fd, 1, static_cast<int>(left_ms)) <= 0)
      break;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = text.find(kMarker); at != std::string::npos;
         at = text.find(kMarker, at + 1)) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos)
        break;
      const long long painted = std::atoll(text.c_str() + at + kMarker.size());
      elapsed = static_cast<double>(painted - launched) / 1000.0;
      break;
    }
  }
  close(out[0]);
  kill(-child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  kill(-child, SIGKILL); // what is left of the group, if anything
  if (!elapsed)
    std::fprintf(stderr, "startup_bench: %s printed no first-paint line\n", program.c_str());
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void print(const char *name, const std::vector<double> &runs) {
  std::printf("%-14s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", name, median(runs),
              *std::min_element(runs.begin(), runs.end()),
              *std::max_element(runs.begin(), runs.end()), runs.size());
}

} // namespace

int main(int argc, char **argv) {
  int runs = 15;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      programs.emplace_back(argv[i]);
  }
  if (programs.size() != 2) {
    std::fprintf(stderr, "usage: startup_bench [--runs N] <application> <bare web-view program>\n");
    return 2;
  }
  setenv("NORVANE_REPORT_FIRST_PAINT", "1", 1);

  // One start of each first, unmeasured: the first start creates the data
  // folders and the database, and fills the file cache.
  for (const std::string &program : programs)
    if (!time_one_start(program))
      return 1;

  std::vector<double> app, bare;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first, so that neither always follows the other.
    for (int k = 0; k < 2; ++k) {
      const bool app_turn = (i + k) % 2 == 0;
      std::optional<double> ms = time_one_start(programs[app_turn ? 0 : 1]);
      if (!ms)
        return 1;
      (app_turn ? app : bare).push_back(*ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  print("norvane", app);
  print("bare web view", bare);
  std::printf("ratio          %.3f (goal: at most 1.15)\n", median(app) / median(bare));
  return 0;
}
