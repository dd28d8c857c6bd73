// quv-mls-tool: drives the device library's C interface from the command
// line, for end-to-end tests. Binary values go in and out as standard
// base64 (one line); texts as they are.
//
//   quv-mls-tool ensure-device DIR IDENTITY   prints the public key hex
//   quv-mls-tool key-package DIR              prints a KeyPackage
//   quv-mls-tool create-group DIR GROUP
//   quv-mls-tool epoch DIR GROUP              prints the epoch
//   quv-mls-tool seal DIR GROUP < plaintext   prints the message
//   quv-mls-tool open DIR GROUP < message     writes the plaintext
//   quv-mls-tool apply DIR GROUP < commit     prints the epoch
//   quv-mls-tool join DIR IDENTITY < welcome  prints the group id
//   quv-mls-tool add-member DIR GROUP < key package
//                                             prints commit and welcome lines
//   quv-mls-tool remove-member DIR GROUP KEYHEX   prints the commit
//   quv-mls-tool ratchet-tree DIR GROUP       prints the tree
//   quv-mls-tool export-key DIR | put-key DIR < blob | delete-key DIR
//
// Exit status: 0 on success, otherwise 10 + the library's status, or 2 for
// bad usage.
#include <openssl/evp.h>
#include <quv_mls.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin),
                     std::istreambuf_iterator<char>());
}

bool from_base64(std::string text, Bytes& out) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  out.assign(clean.size() / 4 * 3 + 1, 0);
  const int n = EVP_DecodeBlock(
      out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
      static_cast<int>(clean.size()));
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  if (!clean.empty() && clean.back() == '=') --len;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

std::string to_base64(const unsigned char* p, unsigned long long n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

int done(int status) { return status == 0 ? 0 : 10 + status; }

// Prints one output buffer as base64 and releases it.
void print_buffer(unsigned char* p, unsigned long long n) {
  std::cout << to_base64(p, n) << "\n";
  quv_mls_free(p, n);
}

bool stdin_bytes(Bytes& out) {
  if (!from_base64(read_stdin(), out)) {
    std::cerr << "quv-mls-tool: standard input is not base64\n";
    return false;
  }
  return true;
}

int usage() {
  std::cerr << "usage: quv-mls-tool COMMAND DIR [ARG]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  const char* dir = argv[2];
  const char* arg = argc > 3 ? argv[3] : nullptr;
  unsigned char* out = nullptr;
  unsigned char* out2 = nullptr;
  unsigned long long len = 0, len2 = 0, epoch = 0;
  static unsigned char zero = 0;
  Bytes in;
  auto data = [&in]() -> const unsigned char* {
    return in.empty() ? &zero : in.data();
  };

  if (cmd == "ensure-device" && arg) {
    const int s = quv_mls_ensure_device(dir, arg, &out, &len);
    if (s == 0) {
      std::cout << std::string(reinterpret_cast<char*>(out), len) << "\n";
      quv_mls_free(out, len);
    }
    return done(s);
  }
  if (cmd == "key-package") {
    const int s = quv_mls_key_package(dir, &out, &len);
    if (s == 0) print_buffer(out, len);
    return done(s);
  }
  if (cmd == "create-group" && arg) return done(quv_mls_create_group(dir, arg));
  if (cmd == "epoch" && arg) {
    const int s = quv_mls_epoch(dir, arg, &epoch);
    if (s == 0) std::cout << epoch << "\n";
    return done(s);
  }
  if (cmd == "seal" && arg) {
    const std::string plain = read_stdin();
    in.assign(plain.begin(), plain.end());
    const int s = quv_mls_seal(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_buffer(out, len);
    return done(s);
  }
  if (cmd == "open" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_open_message(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) {
      std::cout.write(reinterpret_cast<char*>(out),
                      static_cast<std::streamsize>(len));
      quv_mls_free(out, len);
    }
    return done(s);
  }
  if (cmd == "apply" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_apply_commit(dir, arg, data(), in.size(), &epoch);
    if (s == 0) std::cout << epoch << "\n";
    return done(s);
  }
  if (cmd == "join" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_join_welcome(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) {
      std::cout << std::string(reinterpret_cast<char*>(out), len) << "\n";
      quv_mls_free(out, len);
    }
    return done(s);
  }
  if (cmd == "add-member" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_add_member(dir, arg, data(), in.size(), &out, &len,
                                     &out2, &len2);
    if (s == 0) {
      print_buffer(out, len);
      print_buffer(out2, len2);
    }
    return done(s);
  }
  if (cmd == "remove-member" && arg && argc > 4) {
    auto key = support::hex_decode(argv[4]);
    if (!key) return usage();
    in = std::move(*key);
    const int s =
        quv_mls_remove_member(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_buffer(out, len);
    return done(s);
  }
  if (cmd == "ratchet-tree" && arg) {
    const int s = quv_mls_ratchet_tree(dir, arg, &out, &len);
    if (s == 0) print_buffer(out, len);
    return done(s);
  }
  if (cmd == "export-key") {
    const int s = quv_mls_export_signature_key(dir, &out, &len);
    if (s == 0) print_buffer(out, len);
    return done(s);
  }
  if (cmd == "put-key") {
    if (!stdin_bytes(in)) return 2;
    return done(quv_mls_put_signature_key(dir, data(), in.size()));
  }
  if (cmd == "delete-key") return done(quv_mls_delete_signature_key(dir));
  return usage();
}
