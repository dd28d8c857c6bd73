/*
 * Opens one device's MLS store and builds its provider, pairing that store with a cipher suite
 * whose randomness comes from a per-provider ChaCha20 key stream. The key stream takes a 32-byte
 * key from the operating system once, through os_random, and then serves every request from the
 * cipher. Any failure of the OS source or of the cipher setup prints a line and aborts rather than
 * returning. open_device_store first makes the parent directories and the private file, then opens
 * the database on that path, and only then builds the suite.
 */
#include "mlsdevice/src/lib/device_store.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "mls/codec/secret.h"
#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/lib/device_dir.h"
#include "platform/random.h"
#include "support/try.h"

namespace mlsdevice {
namespace {

[[noreturn]] void random_failure() {
  std::fputs("mlsdevice: the operating system's random source failed\n",
             stderr);
  std::abort();
}

// A ChaCha20 key stream under a random key: each request takes the next
// bytes of the stream.
class KeyStream {
 public:
  // The 32-byte key is drawn from the OS and the cipher is set up with a fixed IV; a cipher
  // context that cannot be made or set up is handled like a failed random source.
  KeyStream() {
    mls::Secret key = mls::Secret::zeros(32);
    unsigned char iv[16] = {0};
    os_random({key.data(), key.size()});
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr || EVP_EncryptInit_ex(ctx_, EVP_chacha20(), nullptr,
                                              key.data(), iv) != 1) {
      key.clear();  // before the abort, which may write a core file
      random_failure();
    }
  }
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;
  ~KeyStream() { EVP_CIPHER_CTX_free(ctx_); }

  // Zeroes `out` and encrypts it in place, so the output is the next stretch of key stream; the
  // mutex keeps two threads from taking overlapping bytes.
  bool fill(std::span<std::uint8_t> out) {
    std::lock_guard<std::mutex> lock(mu_);
    std::fill(out.begin(), out.end(), 0);
    std::size_t done = 0;
    while (done < out.size()) {
      // At most 1 MiB per update so the count fits the int that OpenSSL takes: a 3 MiB request
      // runs three updates, and an empty request runs none and returns true.
      const int chunk =
          static_cast<int>(std::min<std::size_t>(out.size() - done, 1 << 20));
      int written = 0;
      if (EVP_EncryptUpdate(ctx_, out.data() + done, &written,
                            out.data() + done, chunk) != 1 ||
          written != chunk) {
        return false;
      }
      done += static_cast<std::size_t>(chunk);
    }
    return true;
  }

 private:
  std::mutex mu_;  // the suite may be used from worker threads
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace

void os_random(std::span<std::uint8_t> out) {
  if (!quv::platform::RandomBytes(out)) random_failure();
}

// The shared_ptr lets every copy of the returned function draw from one stream behind one mutex;
// each call here makes a new stream with its own key.
mls::RandomSource seeded_random() {
  auto stream = std::make_shared<KeyStream>();
  return [stream](std::span<std::uint8_t> out) { return stream->fill(out); };
}

std::expected<Provider, std::string> open_device_store(
    const std::string& path) {
  // An empty parent, as for a bare file name, skips directory creation; each QUV_TRY returns its
  // error at once.
  const std::string parent = parent_directory(path);
  if (!parent.empty()) QUV_TRY(create_directories(parent));
  // The file is made with its private mode before the database opens it.
  QUV_TRY(create_private_file(path));
  QUV_ASSIGN_OR_RETURN(mls::storage::Store store,
                       mls::storage::Store::open(sqlite_path(path)));
  return Provider{mls::CipherSuite(seeded_random()), std::move(store)};
}

}  // namespace mlsdevice
