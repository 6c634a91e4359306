// The fork owner: every subsystem's steps run in the stated order of stages, whatever order they
// were registered in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/async/fork.hpp"

using namespace vorla::async;

namespace {

std::string g_seen;

template <char Name>
ForkSteps recording() {
  return {[] { g_seen += std::string("p") + Name; }, [] { g_seen += std::string("a") + Name; },
          [] { g_seen += std::string("c") + Name; }};
}

TEST(Fork, StepsRunByStageWhateverOrderTheyWereRegisteredIn) {
  // Registered as subsystems happen to be used: a leaf lock first, the gate's steps last.
  on_fork(ForkStage::kLeafLocks, recording<'L'>());
  on_fork(ForkStage::kMemoShelves, recording<'M'>());
  on_fork(ForkStage::kParentThreads, recording<'T'>());
  on_fork(ForkStage::kDriverGate, recording<'G'>());
  on_fork(ForkStage::kLeafLocks, recording<'K'>());

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  g_seen.clear();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool written = write(pipe_ends[1], g_seen.data(), g_seen.size()) == static_cast<ssize_t>(g_seen.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string child;
  char buffer[64];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) child.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Prepare: the parent's threads, gate, shelves, leaf locks (in the order registered); after:
  // the reverse.
  const std::string prepared = "pTpGpMpLpK";
  EXPECT_EQ(g_seen, prepared + "aKaLaMaGaT");
  EXPECT_EQ(child, prepared + "cKcLcMcGcT");
}

}  // namespace
