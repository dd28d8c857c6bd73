// The tests of this folder talk plain HTTP to servers of their own on
// loopback. The trusted roots and proxies of whoever runs them must not
// reach them: a proxy would take the requests elsewhere, and on Windows a
// folder of roots (SSL_CERT_DIR, set on many Linux machines) fails every
// request. Tests that are about these settings set them themselves.
#include <gtest/gtest.h>

#include "testing/support/environment.h"

namespace {

class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "https_proxy",
          "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY",
          "no_proxy"}) {
      quvtest::UnsetEnv(name);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kNetworkEnvironment =
    ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

}  // namespace
