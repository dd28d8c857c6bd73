// Device mode: every operation is one or two calls of the device library's
// C interface on the device directory. Texts cross as malloc'd NUL-terminated
// copies, byte inputs are lent in place, and every output block is copied
// out and handed back to quv_mls_free at once.
#include "internal/mlshelper/device_mode.h"

#include <quv_mls.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/path.h"

namespace quv::mlshelper {
namespace {

// A text copied into a malloc'd block with one trailing zero byte, released
// with free on every way out of the scope that holds it.
class CString {
 public:
  explicit CString(std::string_view text)
      : p_(static_cast<char*>(std::malloc(text.size() + 1)), &std::free),
        embedded_nul_(text.find('\0') != std::string_view::npos) {
    if (p_) {
      std::memcpy(p_.get(), text.data(), text.size());
      p_.get()[text.size()] = '\0';
    }
  }
  // False when the copy could not be made, or when the text holds a zero
  // byte (the library would see only the part before it).
  bool ok() const { return p_ != nullptr && !embedded_nul_; }
  // Only when ok(): the allocation failed rather than the text.
  bool allocationFailed() const { return p_ == nullptr; }
  const char* get() const { return p_.get(); }

 private:
  std::unique_ptr<char, decltype(&std::free)> p_;
  bool embedded_nul_;
};

// The library refuses a null byte input even at length 0; an empty input is
// lent as the address of this byte.
const unsigned char kEmptyInput = 0;

const unsigned char* lend(std::span<const uint8_t> bytes) {
  return bytes.empty() ? &kEmptyInput : bytes.data();
}

constexpr int kOk = QUV_MLS_OK;

std::expected<void, std::string> haveDevice(const std::string& dir) {
  if (!platform::Stat(platform::JoinPath({dir, "device.json"}))) {
    return std::unexpected(std::string("no device in this directory"));
  }
  return {};
}

// The error for C strings that cannot be made: a text with a zero byte is an
// invalid argument, a failed allocation a failed call.
std::string cStringErr(std::string_view op, const CString& a,
                       const CString& b) {
  if (a.allocationFailed() || b.allocationFailed()) {
    return ffiErr(op, QUV_MLS_FAILED);
  }
  return ffiErr(op, QUV_MLS_INVALID_ARGUMENT);
}

}  // namespace

std::string ffiErr(std::string_view op, int status) {
  if (status == QUV_MLS_INVALID_ARGUMENT) {
    return "mls " + std::string(op) + ": invalid argument";
  }
  if (op == "open") {
    return "cannot decrypt: this device is not in the group, or its local "
           "state is behind the topic";
  }
  return "mls " + std::string(op) + " failed";
}

std::expected<Bytes, std::string> takeBuf(unsigned char* p,
                                          unsigned long long len) {
  std::expected<Bytes, std::string> out;
  if (len == 0) {
    out = Bytes{};
  } else if (p == nullptr || len > static_cast<unsigned long long>(
                                       std::numeric_limits<int32_t>::max())) {
    out = std::unexpected(std::string("quv-mls: bad output buffer"));
  } else {
    out = Bytes(p, p + len);
  }
  quv_mls_free(p, len);
  return out;
}

std::expected<int64_t, std::string> boundEpoch(unsigned long long epoch,
                                               std::string_view failure) {
  if (epoch >
      static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(std::string(failure));
  }
  return static_cast<int64_t>(epoch);
}

std::expected<Sealed, std::string> deviceSeal(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> plaintext) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  if (plaintext.empty()) {
    return std::unexpected(std::string("quv-mls seal: empty body"));
  }
  const CString c_dir(dir), c_group(group_id);
  if (!c_dir.ok() || !c_group.ok()) {
    return std::unexpected(cStringErr("seal", c_dir, c_group));
  }
  unsigned char* out = nullptr;
  unsigned long long out_len = 0;
  int status = quv_mls_seal(c_dir.get(), c_group.get(), plaintext.data(),
                            plaintext.size(), &out, &out_len);
  if (status != kOk) return std::unexpected(ffiErr("seal", status));
  auto ciphertext = takeBuf(out, out_len);
  if (!ciphertext) return std::unexpected(ciphertext.error());

  unsigned long long epoch = 0;
  status = quv_mls_epoch(c_dir.get(), c_group.get(), &epoch);
  if (status != kOk) return std::unexpected(ffiErr("epoch", status));
  auto bounded = boundEpoch(epoch, "quv-mls epoch");
  if (!bounded) return std::unexpected(bounded.error());
  return Sealed{std::move(*ciphertext), *bounded};
}

std::expected<Bytes, std::string> deviceOpen(const std::string& dir,
                                             std::string_view group_id,
                                             std::span<const uint8_t> message) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  const CString c_dir(dir), c_group(group_id);
  if (!c_dir.ok() || !c_group.ok()) {
    return std::unexpected(cStringErr("open", c_dir, c_group));
  }
  unsigned char* out = nullptr;
  unsigned long long out_len = 0;
  const int status =
      quv_mls_open_message(c_dir.get(), c_group.get(), lend(message),
                           message.size(), &out, &out_len);
  if (status != kOk) return std::unexpected(ffiErr("open", status));
  return takeBuf(out, out_len);
}

std::expected<std::string, std::string> deviceJoinWelcome(
    const std::string& dir, std::span<const uint8_t> welcome) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  const CString c_dir(dir), c_identity("quv");
  if (!c_dir.ok() || !c_identity.ok()) {
    return std::unexpected(cStringErr("join-welcome", c_dir, c_identity));
  }
  unsigned char* out = nullptr;
  unsigned long long out_len = 0;
  const int status =
      quv_mls_join_welcome(c_dir.get(), c_identity.get(), lend(welcome),
                           welcome.size(), &out, &out_len);
  if (status != kOk) return std::unexpected(ffiErr("join-welcome", status));
  auto group_id = takeBuf(out, out_len);
  if (!group_id) return std::unexpected(group_id.error());
  return std::string(group_id->begin(), group_id->end());
}

std::expected<int64_t, std::string> deviceApply(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> commit) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  const CString c_dir(dir), c_group(group_id);
  if (!c_dir.ok() || !c_group.ok()) {
    return std::unexpected(cStringErr("apply", c_dir, c_group));
  }
  unsigned long long epoch = 0;
  const int status = quv_mls_apply_commit(c_dir.get(), c_group.get(),
                                          lend(commit), commit.size(), &epoch);
  if (status != kOk) return std::unexpected(ffiErr("apply", status));
  return boundEpoch(epoch, "quv-mls apply");
}

}  // namespace quv::mlshelper
