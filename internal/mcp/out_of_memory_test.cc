// Running out of memory anywhere in a tool call: every allocation of the
// call fails in turn, and each time the call still answers with a tool
// result, never with an exception or a protocol error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "internal/mcp/server.h"
#include "internal/mcp/test_http_server.h"
#include "testing/support/environment.h"

namespace {

// The number of allocations on this thread until one fails; 0: none fails.
thread_local long allocations_until_failure = 0;

}  // namespace

// Every allocation function but the aligned ones is replaced, with its
// matching deallocation functions, so that no block passes between these
// and the ones of the C++ runtime (or a sanitizer's). Out of line, so that
// no caller sees the malloc and free inside.
namespace {

void* allocate(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  return allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return allocate(size);
}
[[gnu::noinline]] void* operator new(std::size_t size,
                                     const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size,
                                       const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p,
                                       const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p,
                                         const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace quv::mcp {
namespace {

// Allocations fail from the n-th on this thread while it lives.
class FailingAllocations {
 public:
  explicit FailingAllocations(long n) { allocations_until_failure = n; }
  ~FailingAllocations() { allocations_until_failure = 0; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // Whether the failing allocation was reached.
  static bool reached() { return allocations_until_failure == 0; }
};

TEST(OutOfMemoryTest, EveryToolCallAnswersWithAToolResult) {
  const quvtest::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  bool posted = false;
  testing::TestHttpServer server([&](const testing::Recorded& r) {
    if (r.method == "POST") {
      posted = true;
      return testing::Reply{201, R"({"id":"m_1","topic_id":"t_1"})", {}};
    }
    if (r.target.ends_with("/soul")) {
      return testing::Reply{200, R"({"crypto_mode":"none"})", {}};
    }
    return testing::Reply{
        200, R"({"messages":[{"id":"m_1"},{"id":"m_2"}]})", {}};
  });
  struct Case {
    const char* tool;
    std::string params;
  };
  const Case cases[] = {
      {"publish",
       R"({"name":"publish","arguments":{"topic_id":"t_1","body":"hi"}})"},
      {"list_envelopes",
       R"({"name":"list_envelopes","arguments":{"topic_id":"t_1"}})"},
  };
  for (const Case& c : cases) {
    bool completed = false;
    for (long n = 1; !completed; ++n) {
      SCOPED_TRACE(std::string(c.tool) + ", allocation " + std::to_string(n));
      Client client;
      client.Base = server.url();
      client.PublishToken = "pk_1";
      client.ReadToken = "pk_1";
      std::string line;
      Server s(client, "", [&](std::string_view bytes) {
        const long left = allocations_until_failure;
        allocations_until_failure = 0;  // the test's own copy never fails
        line.append(bytes);
        allocations_until_failure = left;
        return Status();
      });
      posted = false;
      {
        FailingAllocations failing(n);
        auto result = s.callTool("1", c.params);
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(s.write("1", &*result, nullptr).has_value());
        completed = !FailingAllocations::reached();
      }
      ASSERT_TRUE(line.starts_with(
          R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"))
          << line;
      // A failed allocation may also be one the call can do without.
      const bool failed = line.find(R"("isError":true)") != std::string::npos;
      if (completed) {
        EXPECT_FALSE(failed) << line;
      }
      if (failed && posted && std::string_view(c.tool) == "publish") {
        EXPECT_NE(line.find("; the message may have been posted"),
                  std::string::npos)
            << line;
      }
    }
  }
}

}  // namespace
}  // namespace quv::mcp
