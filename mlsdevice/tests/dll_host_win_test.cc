// quv_mls.dll in a host of its own (dll_host_win.c): loading and using the
// library leaves the host's standard streams and console handlers as they
// were.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/support/environment.h"

namespace {

TEST(DllHost, LibraryChangesNothingOfItsHost) {
  quvtest::TempDir dir;
  auto run =
      quv::platform::RunProcess({QUV_DLL_HOST, dir.Join("Zoë Test/Gerät")}, "");
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->Stderr, "");
  EXPECT_EQ(run->ExitCode, 0);
  // printf in text mode, before and after the calls.
  EXPECT_EQ(run->Stdout, "x\r\ny\r\n");
}

}  // namespace
