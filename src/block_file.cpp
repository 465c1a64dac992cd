#include "block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#endif

namespace tarnweave {

#ifdef _WIN32

BlockWrite writeBlockAt(const char*, std::uint64_t, const void*, std::size_t,
                        std::size_t, std::size_t, std::size_t, bool) {
  return BlockWrite::unsupported;
}

bool readBytesAt(const char*, std::uint64_t, void*, std::size_t) { return false; }

bool createBlockFile(const char*, std::uint64_t) { return false; }

BlockWrite readBlockInto(const char*, std::uint64_t, void*, std::size_t, std::size_t,
                         const std::int32_t*, std::size_t, std::size_t, std::size_t) {
  return BlockWrite::unsupported;
}

BlockWriter::~BlockWriter() {}

void BlockWriter::release() {}

BlockWrite BlockWriter::start(const char*, std::uint64_t, const void*, std::size_t,
                              std::size_t, std::size_t, std::size_t) {
  return BlockWrite::unsupported;
}

BlockWrite BlockWriter::finish() { return BlockWrite::ok; }

#else

namespace {

// Direct writes need the file offset, the length and the memory aligned to
// the device's block; 4096 covers the usual ones.
constexpr std::size_t kAlign = 4096;
constexpr std::size_t kBuffer = std::size_t(8) << 20;

class Fd {
 public:
  Fd(const char* path, int flags) : fd_(::open(path, flags, 0666)) {}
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


namespace {

// At most this many pieces in flight, each at least kPiece bytes.
constexpr long kSlots = 64;
constexpr std::size_t kPiece = std::size_t(8) << 20;

std::size_t roundUp(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

}  // namespace

struct BlockWriter::Pieces {
  std::vector<Piece> list;
};

BlockWriter::~BlockWriter() {
  release();
  delete pieces_;
}

void BlockWriter::release() {
  finish();
#ifdef __linux__
  if (context_) syscall(SYS_io_destroy, static_cast<aio_context_t>(context_));
  context_ = 0;
#endif
  std::free(memory_);
  memory_ = nullptr;
  capacity_ = 0;
}

BlockWrite BlockWriter::start(const char* path, std::uint64_t offset, const void* table,
                              std::size_t elementSize, std::size_t rowStride,
                              std::size_t nRows, std::size_t nCols) {
  if (pending_) {
    const BlockWrite before = finish();
    if (before != BlockWrite::ok) return before;
  }
  const std::size_t total = nRows * nCols * elementSize;
  if (!total) return BlockWrite::ok;
  if (!pieces_) pieces_ = new Pieces();
  // memory_[0] stands for the file's page holding `offset`, so that every
  // whole page of the run is aligned in memory and in the file alike.
  firstPage_ = offset / kAlign * kAlign;
  begin_ = static_cast<std::size_t>(offset - firstPage_);
  end_ = begin_ + total;
  const std::size_t need = roundUp(end_, kAlign);
  if (need > capacity_) {
    std::free(memory_);
    memory_ = static_cast<char*>(std::aligned_alloc(kAlign, need));
    capacity_ = memory_ ? need : 0;
    if (!memory_) return BlockWrite::noMemory;
  }
  ColumnRun(table, elementSize, rowStride, nRows).copy(memory_ + begin_, total);
  plain_ = ::open(path, O_WRONLY);
  if (plain_ < 0) return BlockWrite::openFailed;
  pending_ = true;
  status_ = BlockWrite::ok;
  pieces_->list.clear();
  submitted_ = done_ = 0;
  // The whole pages inside the run; the part of a page before or after
  // them is written here and now.
  const std::size_t from = begin_ ? std::min(end_, kAlign) : 0;
  const std::size_t to = std::max(from, end_ / kAlign * kAlign);
  if (!writePlain(begin_, from) || !writePlain(to, end_)) {
    status_ = BlockWrite::writeFailed;
    return status_;
  }
  std::size_t next = from;
#ifdef __linux__
  direct_ = ::open(path, O_WRONLY | O_DIRECT);
  if (direct_ >= 0 && !context_) {
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, kSlots, &context) == 0) context_ = context;
  }
  if (direct_ >= 0 && context_ && to > from) {
    const std::size_t piece =
        std::max(kPiece, roundUp((to - from + kSlots - 1) / kSlots, kAlign));
    std::vector<struct iocb> blocks;
    for (std::size_t at = from; at < to; at += piece) {
      pieces_->list.push_back({at, std::min(piece, to - at)});
    }
    blocks.resize(pieces_->list.size());
    std::vector<struct iocb*> ask(blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      struct iocb& b = blocks[k];
      std::memset(&b, 0, sizeof b);
      b.aio_data = k;
      b.aio_lio_opcode = IOCB_CMD_PWRITE;
      b.aio_fildes = static_cast<std::uint32_t>(direct_);
      b.aio_buf = reinterpret_cast<std::uintptr_t>(memory_ + pieces_->list[k].from);
      b.aio_nbytes = pieces_->list[k].bytes;
      b.aio_offset = static_cast<std::int64_t>(firstPage_ + pieces_->list[k].from);
      ask[k] = &b;
    }
    while (submitted_ < ask.size()) {
      const long got = syscall(SYS_io_submit, static_cast<aio_context_t>(context_),
                               static_cast<long>(ask.size() - submitted_),
                               ask.data() + submitted_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      submitted_ += static_cast<std::size_t>(got);
    }
    // What could not be handed over is written here.
    next = submitted_ < ask.size() ? pieces_->list[submitted_].from : to;
  }
#endif
  if (!writePlain(next, to)) status_ = BlockWrite::writeFailed;
  return status_;
}

BlockWrite BlockWriter::finish() {
  if (!pending_) return BlockWrite::ok;
#ifdef __linux__
  std::vector<struct io_event> events(static_cast<std::size_t>(kSlots));
  while (done_ < submitted_) {
    const long got = syscall(SYS_io_getevents, static_cast<aio_context_t>(context_), 1L,
                             std::min<long>(kSlots, static_cast<long>(submitted_ - done_)),
                             events.data(), nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Cannot learn how the pieces went: the context goes (waiting for
      // them) and they are all written again here.
      syscall(SYS_io_destroy, static_cast<aio_context_t>(context_));
      context_ = 0;
      for (std::size_t k = 0; k < submitted_; ++k) {
        const Piece& p = pieces_->list[k];
        if (!writePlain(p.from, p.from + p.bytes)) status_ = BlockWrite::writeFailed;
      }
      break;
    }
    for (long e = 0; e < got; ++e) {
      const Piece& p = pieces_->list[static_cast<std::size_t>(events[e].data)];
      // Refused or short (a stricter alignment, a full disk): again here,
      // where a real failure shows.
      if (events[e].res != static_cast<std::int64_t>(p.bytes) &&
          !writePlain(p.from, p.from + p.bytes))
        status_ = BlockWrite::writeFailed;
    }
    done_ += static_cast<std::size_t>(got);
  }
  if (direct_ >= 0) ::close(direct_);
#endif
  direct_ = -1;
  if (plain_ >= 0) ::close(plain_);
  plain_ = -1;
  pending_ = false;
  return status_;
}

bool BlockWriter::writePlain(std::size_t from, std::size_t to) {
  return from >= to || writeAll(plain_, memory_ + from, to - from, firstPage_ + from);
}

bool createBlockFile(const char* path, std::uint64_t bytes) {
  Fd out(path, O_WRONLY | O_CREAT | O_EXCL);
  if (out.get() < 0) return false;
  // Its length set, not reached by a write: direct writes into it then go
  // on without waiting (ext4 waits for those that lengthen a file).
  if (::ftruncate(out.get(), static_cast<off_t>(bytes)) != 0) {
    ::unlink(path);
    return false;
  }
  return true;
}

BlockWrite readBlockInto(const char* path, std::uint64_t offset, void* table,
                         std::size_t elementSize, std::size_t tableRows,
                         const std::int32_t* rows, std::size_t firstRow,
                         std::size_t nRows, std::size_t nCols) {
  const std::size_t total = nRows * nCols * elementSize;
  if (!total) return BlockWrite::ok;
  Fd plain(path, O_RDONLY);
  if (plain.get() < 0) return BlockWrite::openFailed;
  std::unique_ptr<char, FreeAligned> buffer(
      static_cast<char*>(std::aligned_alloc(kAlign, kBuffer)));
  if (!buffer) return BlockWrite::noMemory;
  char* out = static_cast<char*>(table);
  const std::size_t column = nRows * elementSize;
  // Byte `at` of the run into the table.
  auto place = [&](const char* from, std::size_t at, std::size_t bytes) {
    while (bytes) {
      const std::size_t c = at / column, within = at % column;
      const std::size_t take = std::min(bytes, column - within);
      char* col = out + c * tableRows * elementSize;
      if (!rows) {
        std::memcpy(col + firstRow * elementSize + within, from, take);
      } else {
        // Whole elements only: pieces start and end on them (see below).
        for (std::size_t b = 0; b < take; b += elementSize) {
          const std::size_t i = (within + b) / elementSize;
          std::memcpy(col + static_cast<std::size_t>(rows[i]) * elementSize, from + b,
                      elementSize);
        }
      }
      from += take;
      at += take;
      bytes -= take;
    }
  };
  std::size_t done = 0;
  // The part before the first whole page, and whatever direct reads
  // refuse, through the cache. Pieces are whole elements: offset, run and
  // pages are all multiples of the element size.
  const std::size_t head = std::min(total, (kAlign - offset % kAlign) % kAlign);
  auto plainRead = [&](std::size_t bytes) {
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t r = ::pread(plain.get(), buffer.get() + got, bytes - got,
                                static_cast<off_t>(offset + done + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    place(buffer.get(), done, bytes);
    done += bytes;
    return true;
  };
  if (head && !plainRead(head)) return BlockWrite::writeFailed;
#ifdef O_DIRECT
  {
    Fd fast(path, O_RDONLY | O_DIRECT);
    bool usable = fast.get() >= 0;
    while (usable && total - done >= kAlign) {
      const std::size_t bytes = std::min(kBuffer, (total - done) / kAlign * kAlign);
      std::size_t got = 0;
      while (got < bytes) {
        const ssize_t r = ::pread(fast.get(), buffer.get() + got, bytes - got,
                                  static_cast<off_t>(offset + done + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || static_cast<std::size_t>(r) % kAlign != 0) break;
        got += static_cast<std::size_t>(r);
      }
      if (got != bytes) {
        usable = false;  // the rest through the cache
        break;
      }
      place(buffer.get(), done, bytes);
      done += bytes;
    }
  }
#endif
  while (done < total) {
    if (!plainRead(std::min(kBuffer, total - done))) return BlockWrite::writeFailed;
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
