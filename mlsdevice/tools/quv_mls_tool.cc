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
// Arguments are taken in UTF-8 (on Windows from the wide command line, so
// that any folder or identity arrives as typed). Exit status: 0 on success,
// otherwise 10 + the library's status, or 2 for bad usage; every failure
// prints on standard error what failed.
#include <openssl/evp.h>
#include <quv_mls.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "support/hex.h"

namespace {

namespace platform = quv::platform;
using Bytes = std::vector<unsigned char>;

void print_out(std::string_view text) { (void)platform::WriteStdout(text); }
void print_err(std::string_view text) { (void)platform::WriteStderr(text); }

// The whole of standard input, read as bytes (no CR/LF or Ctrl-Z
// translation on any system); nullopt after a read error, which is printed.
std::optional<std::string> read_stdin() {
  platform::StdinReader in;
  std::string all;
  char buf[64 * 1024];
  while (true) {
    auto n = in.Read(buf, sizeof buf);
    if (!n) {
      print_err("quv-mls-tool: read standard input: " + n.error().message() +
                "\n");
      return std::nullopt;
    }
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

bool from_base64(std::string_view text, Bytes& out) {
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

std::string status_text(int status) {
  switch (status) {
    case QUV_MLS_INVALID_ARGUMENT:
      return "invalid argument";
    case QUV_MLS_FAILED:
      return "failed";
    case QUV_MLS_READ_ERROR:
      return "the signature key could not be read";
    default:
      return "unknown status";
  }
}

// One command line: its words, and what the library answered.
class Command {
 public:
  explicit Command(std::vector<std::string> args) : args_(std::move(args)) {}

  std::size_t size() const { return args_.size(); }
  const std::string& operator[](std::size_t i) const { return args_[i]; }
  const char* c_str(std::size_t i) const { return args_[i].c_str(); }

  // The exit status for the library's `status`; for a failure, the command
  // and its arguments are printed with the reason.
  int done(int status) const {
    if (status == QUV_MLS_OK) return 0;
    std::string line = "quv-mls-tool: " + args_[0];
    for (std::size_t i = 1; i < args_.size(); ++i) {
      line += " \"" + args_[i] + "\"";
    }
    print_err(line + ": " + status_text(status) + " (status " +
              std::to_string(status) + ")\n");
    return 10 + status;
  }

 private:
  std::vector<std::string> args_;
};

// Prints one output buffer as base64 and releases it.
void print_buffer(unsigned char* p, unsigned long long n) {
  print_out(to_base64(p, n) + "\n");
  quv_mls_free(p, n);
}

// Prints one output buffer as it is (a text, or the plaintext) and releases
// it.
void print_raw(unsigned char* p, unsigned long long n, std::string_view end) {
  print_out(std::string(reinterpret_cast<char*>(p), n) + std::string(end));
  quv_mls_free(p, n);
}

bool stdin_bytes(Bytes& out) {
  const std::optional<std::string> text = read_stdin();
  if (!text) return false;
  if (!from_base64(*text, out)) {
    print_err("quv-mls-tool: standard input is not base64\n");
    return false;
  }
  return true;
}

int usage() {
  print_err("usage: quv-mls-tool COMMAND DIR [ARG]\n");
  return 2;
}

int run(const Command& c) {
  if (c.size() < 2) return usage();
  const std::string& cmd = c[0];
  const char* dir = c.c_str(1);
  const char* arg = c.size() > 2 ? c.c_str(2) : nullptr;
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
    if (s == 0) print_raw(out, len, "\n");
    return c.done(s);
  }
  if (cmd == "key-package") {
    const int s = quv_mls_key_package(dir, &out, &len);
    if (s == 0) print_buffer(out, len);
    return c.done(s);
  }
  if (cmd == "create-group" && arg) {
    return c.done(quv_mls_create_group(dir, arg));
  }
  if (cmd == "epoch" && arg) {
    const int s = quv_mls_epoch(dir, arg, &epoch);
    if (s == 0) print_out(std::to_string(epoch) + "\n");
    return c.done(s);
  }
  if (cmd == "seal" && arg) {
    const std::optional<std::string> plain = read_stdin();
    if (!plain) return 2;
    in.assign(plain->begin(), plain->end());
    const int s = quv_mls_seal(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_buffer(out, len);
    return c.done(s);
  }
  if (cmd == "open" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_open_message(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_raw(out, len, "");
    return c.done(s);
  }
  if (cmd == "apply" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_apply_commit(dir, arg, data(), in.size(), &epoch);
    if (s == 0) print_out(std::to_string(epoch) + "\n");
    return c.done(s);
  }
  if (cmd == "join" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_join_welcome(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_raw(out, len, "\n");
    return c.done(s);
  }
  if (cmd == "add-member" && arg) {
    if (!stdin_bytes(in)) return 2;
    const int s = quv_mls_add_member(dir, arg, data(), in.size(), &out, &len,
                                     &out2, &len2);
    if (s == 0) {
      print_buffer(out, len);
      print_buffer(out2, len2);
    }
    return c.done(s);
  }
  if (cmd == "remove-member" && arg && c.size() > 3) {
    auto key = support::hex_decode(c[3]);
    if (!key) {
      print_err("quv-mls-tool: remove-member: the member key is not hex\n");
      return 2;
    }
    in = std::move(*key);
    const int s =
        quv_mls_remove_member(dir, arg, data(), in.size(), &out, &len);
    if (s == 0) print_buffer(out, len);
    return c.done(s);
  }
  if (cmd == "ratchet-tree" && arg) {
    const int s = quv_mls_ratchet_tree(dir, arg, &out, &len);
    if (s == 0) print_buffer(out, len);
    return c.done(s);
  }
  if (cmd == "export-key") {
    const int s = quv_mls_export_signature_key(dir, &out, &len);
    if (s == 0) print_buffer(out, len);
    return c.done(s);
  }
  if (cmd == "put-key") {
    if (!stdin_bytes(in)) return 2;
    return c.done(quv_mls_put_signature_key(dir, data(), in.size()));
  }
  if (cmd == "delete-key") return c.done(quv_mls_delete_signature_key(dir));
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseBinaryStandardStreams();
  return run(Command(platform::Arguments(argc, argv)));
}
