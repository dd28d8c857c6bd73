// The C interface: argument checks, the device frame, output hand-out and
// the catch-all that keeps C++ exceptions out of the caller's frames.
#include <quv_mls.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mls/codec/secret.h"
#include "mlsdevice/src/keystore/key_hook.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/device.h"
#include "mlsdevice/src/lib/device_file.h"
#include "mlsdevice/src/lib/groups.h"
#include "mlsdevice/src/lib/join.h"
#include "mlsdevice/src/lib/key_packages.h"
#include "mlsdevice/src/lib/membership.h"
#include "mlsdevice/src/lib/messages.h"
#include "mlsdevice/src/lib/output_buffer.h"
#include "support/secret.h"
#include "support/utf8.h"

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The address handed out for an empty plaintext: not NULL, never read.
unsigned char kEmptyBuffer[1];

// Prints the reason to stderr and flushes it before abort, which need not flush streams, then ends
// the process; it never returns, so callers need no status after it.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "quv_mls: fatal internal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Runs one C function body; any exception is a broken invariant.
template <typename F>
int guarded(F&& body) noexcept {
  // Every C entry point runs inside this, so no exception crosses into C. bad_alloc is caught
  // before std::exception because it derives from it and gets its own message.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("unknown exception");
  }
}

// A text argument: not NULL and strictly valid UTF-8.
std::optional<std::string> text_arg(const char* p) {
  // NULL and invalid UTF-8 both give nullopt, which callers report as QUV_MLS_INVALID_ARGUMENT; an
  // empty string passes and is copied.
  if (p == nullptr) return std::nullopt;
  const std::size_t n = std::strlen(p);
  if (!support::is_valid_utf8({p, n})) {
    return std::nullopt;
  }
  return std::string(p, n);
}

bool identity_ok(const std::optional<std::string>& identity) {
  // The identity must be present and 1 to 128 bytes long; this counts bytes, not characters, so a
  // multi-byte UTF-8 string can fail with fewer than 128 characters.
  return identity && !identity->empty() && identity->size() <= 128;
}

std::span<const std::uint8_t> bytes_arg(const unsigned char* p,
                                        unsigned long long n) {
  // A zero length gives an empty span whatever p is, so a NULL pointer with length 0 never reaches
  // the span.
  if (n == 0) return {};
  return {p, static_cast<std::size_t>(n)};
}

// An owned output block of exactly its length.
struct Buffer {
  unsigned char* data = nullptr;
  unsigned long long len = 0;
};

// Empty results get the static kEmptyBuffer address rather than malloc(0), so the caller always
// sees a non-NULL pointer; release_output recognises that address and frees nothing. A failed
// malloc is fatal rather than reported.
Buffer allocate(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Buffer{kEmptyBuffer, 0};
  auto* p = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (p == nullptr) fatal("out of memory");
  std::memcpy(p, bytes.data(), bytes.size());
  return Buffer{p, bytes.size()};
}

// Frees through quv_mls_free, wiping as release_output does, and resets b so its old pointer is
// not used again.
void release(Buffer& b) {
  quv_mls_free(b.data, b.len);
  b = Buffer{};
}

// Writes the pair without checking the pointers; every caller has already checked them with
// present or an explicit NULL test.
void store(const Buffer& b, unsigned char** out, unsigned long long* out_len) {
  *out_len = b.len;
  *out = b.data;
}

// hand_out_buffer: an empty result fails (unless allowed), otherwise the
// pair is written.
int hand_out_buffer(std::span<const std::uint8_t> result, unsigned char** out,
                    unsigned long long* out_len, bool allow_empty = false) {
  // Only open_message allows an empty output; every other result of zero bytes is reported as
  // QUV_MLS_FAILED without touching the output pointers.
  if (result.empty() && !allow_empty) return QUV_MLS_FAILED;
  store(allocate(result), out, out_len);
  return QUV_MLS_OK;
}

// The Commit and Welcome of an add, both or neither: a Commit handed out
// without its Welcome would leave the new member out.
int hand_out_add(const AddMemberOutput& out, unsigned char** out_commit,
                 unsigned long long* out_commit_len,
                 unsigned char** out_welcome,
                 unsigned long long* out_welcome_len) {
  // An empty Commit fails before anything is allocated or written.
  if (out.commit.empty()) return QUV_MLS_FAILED;
  Buffer commit = allocate(out.commit);
  store(commit, out_commit, out_commit_len);
  if (out.welcome.empty()) {
    release(commit);
    return QUV_MLS_FAILED;
  }
  store(allocate(out.welcome), out_welcome, out_welcome_len);
  return QUV_MLS_OK;
}

// True when no pointer is NULL.
template <typename... P>
bool present(const P*... p) {
  // A fold over &&, which is true for an empty pack and stops at the first NULL.
  return ((p != nullptr) && ...);
}

// The frame of a call on one group: `dir` and `group_id` must be text and
// `args_ok` holds the checks of the other arguments; the device is open
// for `op` alone, and `hand_out` writes the outputs of a successful `op`
// once it is closed.
template <typename Op, typename HandOut>
int group_call(const char* dir, const char* group_id, bool args_ok, Op&& op,
               HandOut&& hand_out) {
  // Argument failures return QUV_MLS_INVALID_ARGUMENT before the device is opened; group_id is
  // read only when dir is valid text.
  return guarded([&] {
    auto d = text_arg(dir);
    auto g = d ? text_arg(group_id) : std::nullopt;
    if (!d || !g || !args_ok) return QUV_MLS_INVALID_ARGUMENT;
    auto device = open_device(*d);
    if (!device) return QUV_MLS_FAILED;
    auto result = op(**device, *g);
    // Resetting runs the Device destructor and so close_device, which may pass the signature key
    // to an installed hook and erase it from the store. This happens whether op succeeded or not,
    // and before any output is allocated.
    device->reset();
    if (!result) return QUV_MLS_FAILED;
    return hand_out(*result);
  });
}

// An installed C hook.
class CHook : public SignatureKeyHook {
 public:
  // Copies the caller's hook struct, so that struct need not outlive the call; the context pointer
  // is kept as given.
  explicit CHook(const quv_mls_signature_key_hook& h) : h_(h) {}
  ~CHook() override {
    // release is optional and is called when this object is destroyed, handing the context back to
    // the caller.
    if (h_.release != nullptr) h_.release(h_.context);
  }
  std::expected<void, std::string> save(
      const std::string& key_id, std::span<const std::uint8_t> blob) override {
    // Any nonzero return from save is a failure; key_id is passed as the NUL-terminated text of
    // the string.
    if (h_.save(h_.context, key_id.c_str(), blob.data(), blob.size()) != 0) {
      return std::unexpected("signature key hook could not save the key");
    }
    return {};
  }
  std::expected<std::optional<Bytes>, std::string> load(
      const std::string& key_id) override {
    unsigned char* blob = nullptr;
    unsigned long long len = 0;
    const int rc = h_.load(h_.context, key_id.c_str(), &blob, &len);
    // The load protocol: 1 means no key is stored under key_id, 0 means found, and anything else
    // is an error. A NULL blob with a nonzero length is also refused, while a NULL blob with
    // length 0 gives an empty key.
    if (rc == 1) return std::nullopt;
    if (rc != 0 || (blob == nullptr && len != 0)) {
      return std::unexpected("signature key hook could not load the key");
    }
    // Copied into owned bytes before the caller's buffer is wiped and returned through free_blob.
    Bytes out(blob, blob + len);
    if (blob != nullptr) {
      // The caller's copy of the private key goes back to it wiped.
      support::wipe(blob, static_cast<std::size_t>(len));
      h_.free_blob(h_.context, blob, len);
    }
    return out;
  }

 private:
  quv_mls_signature_key_hook h_;
};

}  // namespace

void release_output(unsigned char* buffer, unsigned long long len,
                    void (*deallocate)(void*)) noexcept {
  // NULL, a zero length and the shared kEmptyBuffer address are all ignored, so each pointer
  // handed out can be passed back, including that of an empty plaintext.
  if (buffer == nullptr || len == 0 || buffer == kEmptyBuffer) return;
  support::wipe_and_release(buffer, static_cast<std::size_t>(len), deallocate);
}

}  // namespace mlsdevice

using namespace mlsdevice;

extern "C" {

void quv_mls_free(unsigned char* buffer, unsigned long long len) {
  // Pairs with allocate, which uses malloc.
  release_output(buffer, len, [](void* p) { std::free(p); });
}

int quv_mls_add_member(const char* dir, const char* group_id,
                       const unsigned char* key_package,
                       unsigned long long key_package_len,
                       unsigned char** out_commit,
                       unsigned long long* out_commit_len,
                       unsigned char** out_welcome,
                       unsigned long long* out_welcome_len) {
  // key_package_len must be nonzero and all four output pointers present before the device is
  // opened.
  return group_call(
      dir, group_id,
      present(key_package, out_commit, out_commit_len, out_welcome,
              out_welcome_len) &&
          key_package_len != 0,
      [&](Device& device, const std::string& g) {
        return add_member(device, g, bytes_arg(key_package, key_package_len));
      },
      [&](const AddMemberOutput& out) {
        return hand_out_add(out, out_commit, out_commit_len, out_welcome,
                            out_welcome_len);
      });
}

int quv_mls_add_member_full(
    const char* dir, const char* group_id, const unsigned char* key_package,
    unsigned long long key_package_len, unsigned char** out_commit,
    unsigned long long* out_commit_len, unsigned char** out_welcome,
    unsigned long long* out_welcome_len, unsigned char** out_group_info,
    unsigned long long* out_group_info_len, unsigned char** out_ratchet_tree,
    unsigned long long* out_ratchet_tree_len) {
  return group_call(
      dir, group_id,
      present(key_package, out_commit, out_commit_len, out_welcome,
              out_welcome_len, out_group_info, out_group_info_len,
              out_ratchet_tree, out_ratchet_tree_len) &&
          key_package_len != 0,
      [&](Device& device, const std::string& g) {
        return add_member(device, g, bytes_arg(key_package, key_package_len));
      },
      [&](const AddMemberOutput& out) {
        // Group info and ratchet tree are checked before anything is allocated, so a failure here
        // writes no output.
        if (out.group_info.empty() || out.ratchet_tree.empty()) {
          return QUV_MLS_FAILED;
        }
        const int status = hand_out_add(out, out_commit, out_commit_len,
                                        out_welcome, out_welcome_len);
        if (status != QUV_MLS_OK) return status;
        // Reached only after hand_out_add succeeded, so all four pairs are written together.
        store(allocate(out.group_info), out_group_info, out_group_info_len);
        store(allocate(out.ratchet_tree), out_ratchet_tree,
              out_ratchet_tree_len);
        return QUV_MLS_OK;
      });
}

int quv_mls_apply_commit(const char* dir, const char* group_id,
                         const unsigned char* commit,
                         unsigned long long commit_len,
                         unsigned long long* out_epoch) {
  // The new epoch is written only on success; out_epoch is untouched on failure.
  return group_call(
      dir, group_id, present(commit, out_epoch) && commit_len != 0,
      [&](Device& device, const std::string& g) {
        return apply_commit(device, g, bytes_arg(commit, commit_len));
      },
      [&](std::uint64_t epoch) {
        *out_epoch = epoch;
        return QUV_MLS_OK;
      });
}

int quv_mls_create_group(const char* dir, const char* group_id) {
  return guarded([&] {
    auto d = text_arg(dir);
    auto g = d ? text_arg(group_id) : std::nullopt;
    // Unlike group_call, this refuses an empty group_id. The device closes when the lambda returns
    // and its unique_ptr goes out of scope.
    if (!d || !g || g->empty()) return QUV_MLS_INVALID_ARGUMENT;
    auto device = open_device(*d);
    if (!device) return QUV_MLS_FAILED;
    return load_or_create_group(**device, *g) ? QUV_MLS_OK : QUV_MLS_FAILED;
  });
}

int quv_mls_delete_signature_key(const char* dir) {
  return guarded([&] {
    auto d = text_arg(dir);
    if (!d) return QUV_MLS_INVALID_ARGUMENT;
    // Needs no open device; only dir is checked.
    return erase_signature_keys(*d) ? QUV_MLS_OK : QUV_MLS_FAILED;
  });
}

int quv_mls_ensure_device(const char* dir, const char* identity,
                          unsigned char** out_public_key,
                          unsigned long long* out_public_key_len) {
  return guarded([&] {
    auto d = text_arg(dir);
    auto id = d ? text_arg(identity) : std::nullopt;
    if (!d || !identity_ok(id) || out_public_key == nullptr ||
        out_public_key_len == nullptr) {
      return QUV_MLS_INVALID_ARGUMENT;
    }
    // When device.json already exists, this opens that device and does not use identity, yet
    // identity must still pass identity_ok above.
    auto device = open_or_create_device(*d, *id);
    if (!device) return QUV_MLS_FAILED;
    // The public key goes out as hex text, not raw bytes, and with no NUL terminator.
    const std::string hex = encode_hex((*device)->signature_public_key());
    const int status = hand_out_buffer(Bytes(hex.begin(), hex.end()),
                                       out_public_key, out_public_key_len);
    device->reset();  // closed after the hand-out
    return status;
  });
}

int quv_mls_epoch(const char* dir, const char* group_id,
                  unsigned long long* out_epoch) {
  return group_call(
      dir, group_id, present(out_epoch),
      [&](Device& device, const std::string& g) {
        return group_epoch(device, g);
      },
      [&](std::uint64_t epoch) {
        *out_epoch = epoch;
        return QUV_MLS_OK;
      });
}

int quv_mls_export_signature_key(const char* dir, unsigned char** out_blob,
                                 unsigned long long* out_blob_len) {
  return guarded([&] {
    auto d = text_arg(dir);
    if (!d || out_blob == nullptr || out_blob_len == nullptr) {
      return QUV_MLS_INVALID_ARGUMENT;
    }
    auto blob = export_signature_blob(*d);
    // A failed export is QUV_MLS_READ_ERROR, while an export that finds nothing is QUV_MLS_FAILED.
    if (!blob) return QUV_MLS_READ_ERROR;
    if (!blob->has_value()) return QUV_MLS_FAILED;
    // Moving the blob into an mls::Secret means the private-key bytes here are wiped when held
    // leaves scope; the caller gets a malloc'd copy to free with quv_mls_free.
    const mls::Secret held(std::move(**blob));
    return hand_out_buffer(held.span(), out_blob, out_blob_len);
  });
}

int quv_mls_join_welcome(const char* dir, const char* identity,
                         const unsigned char* welcome,
                         unsigned long long welcome_len,
                         unsigned char** out_group_id,
                         unsigned long long* out_group_id_len) {
  return guarded([&] {
    auto d = text_arg(dir);
    auto id = d ? text_arg(identity) : std::nullopt;
    if (!d || !identity_ok(id) || welcome == nullptr || welcome_len == 0 ||
        out_group_id == nullptr || out_group_id_len == nullptr) {
      return QUV_MLS_INVALID_ARGUMENT;
    }
    // Like ensure_device, this can create the device. The Welcome is processed on it, and the
    // device is closed before the group id is handed out.
    auto device = open_or_create_device(*d, *id);
    if (!device) return QUV_MLS_FAILED;
    // join_welcome_and_close
    auto joined =
        join_from_welcome(**device, bytes_arg(welcome, welcome_len), {});
    device->reset();
    if (!joined) return QUV_MLS_FAILED;
    return hand_out_buffer(Bytes(joined->begin(), joined->end()), out_group_id,
                           out_group_id_len);
  });
}

int quv_mls_key_package(const char* dir, unsigned char** out_key_package,
                        unsigned long long* out_key_package_len) {
  return guarded([&] {
    auto d = text_arg(dir);
    if (!d || out_key_package == nullptr || out_key_package_len == nullptr) {
      return QUV_MLS_INVALID_ARGUMENT;
    }
    auto device = open_device(*d);
    if (!device) return QUV_MLS_FAILED;
    // The key package is built while the device is open; the device closes before the package is
    // copied out.
    auto kp = new_key_package(**device);
    device->reset();
    if (!kp) return QUV_MLS_FAILED;
    return hand_out_buffer(*kp, out_key_package, out_key_package_len);
  });
}

int quv_mls_open_message(const char* dir, const char* group_id,
                         const unsigned char* message,
                         unsigned long long message_len,
                         unsigned char** out_plaintext,
                         unsigned long long* out_plaintext_len) {
  // Unlike the other byte inputs, message_len may be 0 here, and the message is then an empty
  // span.
  return group_call(
      dir, group_id, present(message, out_plaintext, out_plaintext_len),
      [&](Device& device, const std::string& g) {
        return open_message(device, g, bytes_arg(message, message_len));
      },
      [&](const Bytes& plain) {
        return hand_out_buffer(plain, out_plaintext, out_plaintext_len,
                               /*allow_empty=*/true);
      });
}

int quv_mls_put_signature_key(const char* dir, const unsigned char* blob,
                              unsigned long long blob_len) {
  return guarded([&] {
    auto d = text_arg(dir);
    // Only presence and a nonzero length are checked here.
    if (!d || blob == nullptr || blob_len == 0) return QUV_MLS_INVALID_ARGUMENT;
    return import_signature_blob(*d, bytes_arg(blob, blob_len))
               ? QUV_MLS_OK
               : QUV_MLS_FAILED;
  });
}

int quv_mls_ratchet_tree(const char* dir, const char* group_id,
                         unsigned char** out_ratchet_tree,
                         unsigned long long* out_ratchet_tree_len) {
  return group_call(
      dir, group_id, present(out_ratchet_tree, out_ratchet_tree_len),
      [&](Device& device, const std::string& g) {
        return export_ratchet_tree(device, g);
      },
      [&](const Bytes& tree) {
        return hand_out_buffer(tree, out_ratchet_tree, out_ratchet_tree_len);
      });
}

int quv_mls_remove_member(const char* dir, const char* group_id,
                          const unsigned char* member_key,
                          unsigned long long member_key_len,
                          unsigned char** out_commit,
                          unsigned long long* out_commit_len) {
  return group_call(
      dir, group_id,
      present(member_key, out_commit, out_commit_len) && member_key_len != 0,
      [&](Device& device, const std::string& g) {
        return remove_member(device, g, bytes_arg(member_key, member_key_len));
      },
      [&](const RemoveMemberOutput& out) {
        // Only the Commit is handed out; the group info and ratchet tree of the output are
        // dropped.
        return hand_out_buffer(out.commit, out_commit, out_commit_len);
      });
}

int quv_mls_remove_member_full(
    const char* dir, const char* group_id, const unsigned char* member_key,
    unsigned long long member_key_len, unsigned char** out_commit,
    unsigned long long* out_commit_len, unsigned char** out_group_info,
    unsigned long long* out_group_info_len, unsigned char** out_ratchet_tree,
    unsigned long long* out_ratchet_tree_len) {
  return group_call(
      dir, group_id,
      present(member_key, out_commit, out_commit_len, out_group_info,
              out_group_info_len, out_ratchet_tree, out_ratchet_tree_len) &&
          member_key_len != 0,
      [&](Device& device, const std::string& g) {
        return remove_member(device, g, bytes_arg(member_key, member_key_len));
      },
      [&](const RemoveMemberOutput& out) {
        // All three outputs are checked before any is allocated, so on failure none of the six
        // output pointers is written.
        if (out.group_info.empty() || out.ratchet_tree.empty() ||
            out.commit.empty()) {
          return QUV_MLS_FAILED;
        }
        store(allocate(out.commit), out_commit, out_commit_len);
        store(allocate(out.group_info), out_group_info, out_group_info_len);
        store(allocate(out.ratchet_tree), out_ratchet_tree,
              out_ratchet_tree_len);
        return QUV_MLS_OK;
      });
}

int quv_mls_seal(const char* dir, const char* group_id,
                 const unsigned char* plaintext,
                 unsigned long long plaintext_len, unsigned char** out_message,
                 unsigned long long* out_message_len) {
  // An empty plaintext is refused here, although open_message can return one.
  return group_call(
      dir, group_id,
      present(plaintext, out_message, out_message_len) && plaintext_len != 0,
      [&](Device& device, const std::string& g) {
        return seal_message(device, g, bytes_arg(plaintext, plaintext_len));
      },
      [&](const Bytes& sealed) {
        return hand_out_buffer(sealed, out_message, out_message_len);
      });
}

int quv_mls_set_signature_key_hook(const quv_mls_signature_key_hook* hook) {
  return guarded([&] {
    // A NULL hook uninstalls the current one; release is the only callback that may be NULL.
    if (hook == nullptr) {
      set_signature_key_hook(nullptr);
      return QUV_MLS_OK;
    }
    if (hook->save == nullptr || hook->load == nullptr ||
        hook->free_blob == nullptr) {
      return QUV_MLS_INVALID_ARGUMENT;
    }
    // The struct is copied into a CHook, which close_device reaches through signature_key_hook().
    set_signature_key_hook(std::make_shared<CHook>(*hook));
    return QUV_MLS_OK;
  });
}

}  // extern "C"
