// Runs a shell command (usually the host) and keeps what it printed on both
// streams, for the tests that check the host as a user runs it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace standin_test {

struct HostRun {
  int code;  ///< the exit status, 128 + the signal for a killed process, -1 when nothing ran
  std::string output;
};

inline HostRun runCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  HostRun r{-1, {}};
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return r;
}

}  // namespace standin_test
