#include "block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnweave {

#ifdef _WIN32

BlockWrite writeBlockAt(const char*, std::uint64_t, const void*, std::size_t,
                        std::size_t, std::size_t, std::size_t, bool) {
  return BlockWrite::unsupported;
}

bool readBytesAt(const char*, std::uint64_t, void*, std::size_t) { return false; }

#else

namespace {

// Direct writes need the file offset, the length and the memory aligned to
// the device's block; 4096 covers the usual ones.
constexpr std::size_t kAlign = 4096;
constexpr std::size_t kBuffer = std::size_t(8) << 20;

class Fd {
 public:
  Fd(const char* path, int flags) : fd_(::open(path, flags)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAll(int fd, const char* data, std::size_t bytes, std::uint64_t at) {
  while (bytes) {
    const ssize_t done = ::pwrite(fd, data, bytes, static_cast<off_t>(at));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return false;
    data += done;
    bytes -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
  }
  return true;
}

// The table's columns, rows [0, nRows) of each, as one run of bytes that
// can be copied out piece by piece.
class ColumnRun {
 public:
  ColumnRun(const void* table, std::size_t elementSize, std::size_t rowStride,
            std::size_t nRows)
      : base_(static_cast<const char*>(table)),
        column_(nRows * elementSize),
        stride_(rowStride * elementSize) {}

  // The next `bytes` bytes of the run into out.
  void copy(char* out, std::size_t bytes) {
    while (bytes) {
      const std::size_t take = std::min(bytes, column_ - within_);
      std::memcpy(out, base_ + at_ * stride_ + within_, take);
      out += take;
      bytes -= take;
      within_ += take;
      if (within_ == column_) {
        within_ = 0;
        ++at_;
      }
    }
  }

 private:
  const char* base_;
  std::size_t column_, stride_;
  std::size_t at_ = 0, within_ = 0;
};

struct FreeAligned {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

BlockWrite writeBlockAt(const char* path, std::uint64_t offset, const void* table,
                        std::size_t elementSize, std::size_t rowStride,
                        std::size_t nRows, std::size_t nCols, bool direct) {
  const std::size_t total = nRows * nCols * elementSize;
  if (!total) return BlockWrite::ok;
  Fd plain(path, O_WRONLY);
  if (plain.get() < 0) return BlockWrite::openFailed;
  // A table whose columns follow each other is the run itself.
  if (!direct && rowStride == nRows) {
    return writeAll(plain.get(), static_cast<const char*>(table), total, offset)
               ? BlockWrite::ok
               : BlockWrite::writeFailed;
  }
  std::unique_ptr<char, FreeAligned> buffer(
      static_cast<char*>(std::aligned_alloc(kAlign, kBuffer)));
  if (!buffer) return BlockWrite::noMemory;
  ColumnRun run(table, elementSize, rowStride, nRows);
  std::size_t done = 0;
  auto plainPiece = [&](std::size_t bytes) {
    run.copy(buffer.get(), bytes);
    const bool ok = writeAll(plain.get(), buffer.get(), bytes, offset + done);
    done += bytes;
    return ok;
  };
#ifdef O_DIRECT
  if (direct) {
    // On Linux, once a file's dirty pages pass the kernel's threshold the
    // writer is held to the rate of the page cache's write-back, a fraction
    // of the disk's own; and a result larger than memory would only push
    // everything else out of the cache.
    Fd fast(path, O_WRONLY | O_DIRECT);
    const std::size_t head = std::min(total, (kAlign - offset % kAlign) % kAlign);
    if (head && !plainPiece(head)) return BlockWrite::writeFailed;
    bool usable = fast.get() >= 0;
    while (usable && total - done >= kAlign) {
      const std::size_t bytes = std::min(kBuffer, (total - done) / kAlign * kAlign);
      run.copy(buffer.get(), bytes);
      if (writeAll(fast.get(), buffer.get(), bytes, offset + done)) {
        done += bytes;
      } else {
        // Refused (a file system without direct writes, a stricter
        // alignment): this piece and the rest as usual.
        if (!writeAll(plain.get(), buffer.get(), bytes, offset + done))
          return BlockWrite::writeFailed;
        done += bytes;
        usable = false;
      }
    }
  }
#endif
  while (done < total) {
    if (!plainPiece(std::min(kBuffer, total - done))) return BlockWrite::writeFailed;
  }
  return BlockWrite::ok;
}

bool readBytesAt(const char* path, std::uint64_t offset, void* out,
                 std::size_t bytes) {
  Fd in(path, O_RDONLY);
  if (in.get() < 0) return false;
  char* to = static_cast<char*>(out);
  while (bytes) {
    const ssize_t got = ::pread(in.get(), to, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    bytes -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

#endif

}  // namespace tarnweave
