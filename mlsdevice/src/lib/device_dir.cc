#include "mlsdevice/src/lib/device_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/platform/platform.h"
#include "mlsdevice/src/keystore/fs.h"

namespace mlsdevice {
namespace {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) +
         ")";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

template <typename T>
std::expected<void, std::string> text_of(const quv::Result<T>& r) {
  if (!r) return std::unexpected(r.error().message());
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. The kind is
  // checked on the open descriptor.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected("file too large");
  }
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  // One byte past the cap at most: a file that grows is noticed.
  while (out.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  if (out.size() > max_bytes) return std::unexpected("file too large");
  return out;
}

std::expected<void, std::string> create_directories(const std::string& path) {
  if (path.empty()) return {};
  return text_of(quv::platform::MkdirAll(path, 0700));
}

std::expected<void, std::string> write_file_exclusive(
    const std::string& dir, std::string_view name, std::string_view content) {
  const std::string target = join_path(dir, name);
  auto placed = quv::platform::WriteFileExclusive(
      target, content, "." + std::string(name) + ".tmp-", 0600);
  if (!placed && quv::platform::IsExist(placed.error())) {
    return std::unexpected(kExists);
  }
  return text_of(placed);
}

std::expected<void, std::string> create_private_file(const std::string& path) {
  return text_of(quv::platform::CreateFileIfMissing(path, 0600));
}

bool remove_file(const std::string& path) {
  return quv::platform::Remove(path).has_value();
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace mlsdevice
