/*
 * Checks that libcurl is loaded only on demand: the test binary must not have it loaded before
 * main, LoadCurl resolves every listed function and Curl() returns one shared table, and a missing
 * library gives an error naming it. The last test re-runs itself as a child whose library path
 * offers a fake libcurl.so.4, so an HTTP request must fail with a "load libcurl" error instead of
 * crashing.
 */
#include "internal/mcp/curl_loader.h"

#include <gtest/gtest.h>

#include "internal/mcp/http.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>

// The parent's environment, copied into the child's minus LD_LIBRARY_PATH.
extern char** environ;
#endif

namespace quv::mcp {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;

// Taken before main: whether linking alone brought libcurl in.
const bool kCurlLoadedBeforeMain =
    ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
#endif

TEST(CurlLoader, NotLinked) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the import check (windows_imports) shows that "
                  "no program imports the curl DLL";
#else
  // RTLD_NOLOAD only reports a library already mapped, so probing before main never loads libcurl
  // itself.
  EXPECT_FALSE(kCurlLoadedBeforeMain);
#endif
}

TEST(CurlLoader, ResolvesEveryFunction) {
  auto api = LoadCurl(CurlLibraryNames());
  ASSERT_TRUE(api.has_value()) << api.error().message();
#define QUV_CURL_CHECK(name) EXPECT_NE(api->name, nullptr) << #name;
  QUV_CURL_FUNCTIONS(QUV_CURL_CHECK)
#undef QUV_CURL_CHECK

  auto first = Curl();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto again = Curl();
  ASSERT_TRUE(again.has_value());
  // Curl() keeps one table for the process, so both calls return the same pointer.
  EXPECT_EQ(*first, *again);
}

TEST(CurlLoader, MissingLibraryIsAnError) {
  // No search path holds this name, so opening fails and the error begins with it.
  auto api = LoadCurl({"libquv-no-curl.so.4"});
  ASSERT_FALSE(api.has_value());
  EXPECT_TRUE(
      api.error().message().starts_with("load libcurl: libquv-no-curl.so.4: "))
      << api.error().message();
}

#ifndef _WIN32
// The child half of the next test: runs with a "libcurl.so.4" first on the
// library path that has none of curl's functions.
void requestWithoutCurl() {
  EXPECT_TRUE(validRequestURL("https://127.0.0.1:9/v1/x"));
  HttpClient client;
  HttpRequest request;
  request.url = "https://127.0.0.1:9/v1/x";
  auto response = client.Do(request);
  ASSERT_FALSE(response.has_value());
  const std::string& text = response.error().message();
  EXPECT_TRUE(
      text.starts_with("Get \"https://127.0.0.1:9/v1/x\": load "
                       "libcurl: "))
      << text;
  // The fake library opens but lacks the curl_ functions, so resolving one of them fails.
  EXPECT_NE(text.find("curl_"), std::string::npos) << text;
  // The same answer the second time, from the remembered failure.
  auto again = client.Do(request);
  ASSERT_FALSE(again.has_value());
  // Curl() keeps its first result, error included, so the text must be identical.
  EXPECT_EQ(again.error().message(), text);
}

#endif

TEST(CurlLoader, RequestFailsCleanlyWithoutCurl) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in library is put first on LD_LIBRARY_PATH; "
                  "Windows loads the DLL only from the program's own folder";
#else
  // Set only by the parent below; the child runs just this test through --gtest_filter.
  if (::getenv("QUV_CURL_LOADER_CHILD") != nullptr) {
    requestWithoutCurl();
    return;
  }
  std::string pattern =
      (fs::temp_directory_path() / "quv-curl-loader-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // Any shared object stands in; a copy of libc exports no curl function.
  Dl_info info{};
  // dladdr gives the file that defines abort, which is libc.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::abort), &info), 0);
  fs::copy_file(info.dli_fname, dir / "libcurl.so.4");

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) {
      env_text.emplace_back(*e);
    }
  }
  // LD_LIBRARY_PATH then names only the temporary folder, so its libcurl.so.4 is found first.
  env_text.push_back("LD_LIBRARY_PATH=" + dir.string());
  env_text.push_back("QUV_CURL_LOADER_CHILD=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter =
      "--gtest_filter=CurlLoader.RequestFailsCleanlyWithoutCurl";
  char* argv[] = {self.data(), filter.data(), nullptr};

  pid_t pid = -1;
  ASSERT_EQ(
      ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Removed before the assertions so a failed check still leaves no folder behind.
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
#endif
}

}  // namespace
}  // namespace quv::mcp
