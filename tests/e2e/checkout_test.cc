// Wherever the checkout lies (root's own under /root, mode 0700, included),
// another user runs the build's programs and the source tree's stand-ins
// with their fixtures, as the tests of the pass's user and of the shared
// flag directory have them do.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/kept_run.h"
#include "tests/support/machine.h"

namespace {

// Started by a process that already runs as nobody, as a pass's commands
// are (setpriv finds its program while it is still root).
tqtest::KeptRun as_nobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/env"});
  tq::RunOptions o;
  o.timeout_s = 60;
  o.stderr_to = tq::ErrRoute::with_output();
  return tqtest::run_kept(argv, o);
}

TEST(Checkout, AnotherUserRunsTheBuildsPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/setpriv";
  // What opens a closed checkout to others.
  TQ_NEED(tqtest::cannot_private_mounts());
  const tqtest::KeptRun can = as_nobody({"/bin/true"});
  if (!can.exited || can.exit_code != 0) GTEST_SKIP() << "cannot act as another user: " << can.output;

  const tqtest::KeptRun gather = as_nobody({std::string(TQ_BUILD_DIR) + "/gather/tqgather", "-help"});
  EXPECT_TRUE(gather.exited && gather.exit_code == 0) << gather.output;
  EXPECT_NE(gather.output.find("version 1.04"), std::string::npos) << gather.output;

  const tqtest::KeptRun remote =
      as_nobody({"/bin/sh", std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh", "--dir",
                 std::string(TQ_SOURCE_DIR) + "/tests/fixtures/linux", "host", "/usr/bin/uptime"});
  EXPECT_TRUE(remote.exited && remote.exit_code == 0) << remote.output;
  EXPECT_NE(remote.output.find("load average"), std::string::npos) << remote.output;
}

}  // namespace
