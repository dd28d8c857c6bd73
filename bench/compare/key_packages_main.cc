// Prints `count` key packages of distinct fresh members, one bare TLS
// encoding in hex a line: the filler members of the ts-mls benchmark.
//
//   compare_key_packages <count>
#include <cstdio>
#include <cstdlib>

#include "bench/compare/group_fixture.h"
#include "mls/codec/hex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compare_key_packages <count>\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  if (count < 0) return 2;
  for (const auto& kp :
       bench::filler_key_packages(static_cast<size_t>(count))) {
    std::printf("%s\n", mls::to_hex(kp).c_str());
  }
  return 0;
}
