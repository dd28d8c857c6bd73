/*
 * Tests the loader against Linux's libc: an absent first name falls through to libc.so.6, whose
 * strlen is called through the found address; empty lists, unloadable names, unknown symbols and
 * an empty Library all fail.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quv::platform {
namespace {

using StrlenFn = std::size_t (*)(const char*);

TEST(DynamicLibrary, FirstLoadableNameWins) {
  auto lib = LoadLibrary({"libquv-absent-1.so", "libc.so.6"});
  ASSERT_TRUE(lib.has_value()) << lib.error().message();
  auto sym = FindSymbol(*lib, "strlen");
  ASSERT_TRUE(sym.has_value()) << sym.error().message();
  auto fn = reinterpret_cast<StrlenFn>(*sym);
  // strlen of "quv" gives 3, showing the address is the real function.
  EXPECT_EQ(fn("quv"), 3u);
}

TEST(DynamicLibrary, FailuresAreErrors) {
  auto none = LoadLibrary({});
  ASSERT_FALSE(none.has_value());

  auto absent = LoadLibrary({"libquv-absent-1.so", "libquv-absent-2.so"});
  ASSERT_FALSE(absent.has_value());
  const std::string text = absent.error().message();
  // The joined message names every library tried, not just the last one.
  EXPECT_NE(text.find("libquv-absent-1.so"), std::string::npos) << text;
  EXPECT_NE(text.find("libquv-absent-2.so"), std::string::npos) << text;

  auto lib = LoadLibrary({"libc.so.6"});
  ASSERT_TRUE(lib.has_value());
  auto sym = FindSymbol(*lib, "quv_no_such_symbol");
  ASSERT_FALSE(sym.has_value());
  EXPECT_NE(sym.error().message().find("quv_no_such_symbol"), std::string::npos)
      << sym.error().message();

  EXPECT_FALSE(FindSymbol(Library{}, "strlen").has_value());
}

}  // namespace
}  // namespace quv::platform
