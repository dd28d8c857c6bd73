/*
 * Implements the test environment helpers over the platform layer. Its error results become test
 * failures, except that a temporary directory that cannot be made ends the program.
 */
#include "testing/support/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"

namespace quvtest {

namespace platform = quv::platform;

TempDir::TempDir(std::string_view prefix) {
  auto made = platform::MakeTempDir(prefix);
  if (!made) {
    std::fprintf(stderr, "cannot create a temporary directory: %s\n",
                 made.error().message().c_str());
    // A constructor cannot return a result that fails a test, and nothing after it could work, so
    // the program stops here.
    std::abort();
  }
  path_ = std::move(*made);
}

TempDir::~TempDir() {
  // A failed removal fails the test but does not stop the program.
  if (auto removed = platform::RemoveAll(path_); !removed) {
    ADD_FAILURE() << "cannot remove " << path_ << ": "
                  << removed.error().message();
  }
}

std::string TempDir::Join(std::string_view name) const {
  return platform::JoinPath({path_, name});
}

void SetEnv(std::string_view name, std::string_view value) {
  if (auto set = platform::SetEnv(name, value); !set) {
    ADD_FAILURE() << set.error().message();
  }
}

void UnsetEnv(std::string_view name) {
  if (auto unset = platform::UnsetEnv(name); !unset) {
    ADD_FAILURE() << unset.error().message();
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value)
    : name_(std::move(name)), saved_(platform::LookupEnv(name_)) {
  if (value) {
    SetEnv(name_, *value);
  } else {
    UnsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    SetEnv(name_, *saved_);
  } else {
    UnsetEnv(name_);
  }
}

}  // namespace quvtest
