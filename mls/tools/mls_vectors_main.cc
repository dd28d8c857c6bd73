// mls-vectors: verifies MLS test-vector files of any kind.
//
//   mls-vectors [--kind=KIND] FILE...
//
// The kind of each file comes from its name (tree-math.json, ...), or from
// --kind for every file. Each case prints one line, "ok KIND CASE" or
// "FAIL KIND CASE: REASON"; a file that cannot be verified at all prints
// "FAIL FILE: REASON". The exit code is 0 when everything passed, 1 when
// anything failed and 2 for a usage error.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "mls/tools/vector_kinds.h"
#include "mls/vectors/vectors.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace {

void usage() {
  std::cerr << "usage: mls-vectors [--kind=KIND] FILE...\nkinds:";
  for (const std::string& kind : mls::tools::known_vector_kinds())
    std::cerr << ' ' << kind
              << (mls::tools::kind_supported(kind) ? "" : " (unsupported)");
  std::cerr << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  quv::platform::UseBinaryStandardStreams();
  std::string forced_kind;
  std::vector<std::string> files;
  // In UTF-8 (on Windows from the wide command line), as the files are
  // opened.
  for (const std::string& given : quv::platform::Arguments(argc, argv)) {
    std::string_view arg = given;
    if (arg.starts_with("--kind=")) {
      forced_kind = std::string(arg.substr(7));
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    usage();
    return 2;
  }

  int passed = 0;
  int failed = 0;
  for (const std::string& file : files) {
    auto kind = forced_kind.empty() ? mls::tools::kind_from_path(file)
                                    : mls::Result<std::string>(forced_kind);
    auto cases =
        kind ? mls::vectors::load_file(file)
             : mls::Result<nlohmann::json>(std::unexpected(kind.error()));
    auto results = cases ? mls::tools::verify_kind(*kind, *cases)
                         : mls::Result<std::vector<mls::vectors::CaseResult>>(
                               std::unexpected(cases.error()));
    if (!results) {
      std::cout << "FAIL " << file << ": " << results.error() << '\n';
      ++failed;
      continue;
    }
    if (results->empty()) {
      std::cout << "FAIL " << file << ": no cases\n";
      ++failed;
    }
    for (const mls::vectors::CaseResult& r : *results) {
      if (r.ok) {
        std::cout << "ok " << *kind << ' ' << r.name << '\n';
        ++passed;
      } else {
        std::cout << "FAIL " << *kind << ' ' << r.name << ": " << r.reason
                  << '\n';
        ++failed;
      }
    }
  }
  std::cout.flush();
  std::cerr << passed << " cases passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
