// Writing a per-point block into the data region of a file that already
// exists (an HDF5 file whose contiguous dataset has its space allocated).
// Plain C++ and POSIX, no R.
#ifndef TARNWEAVE_BLOCK_FILE_H
#define TARNWEAVE_BLOCK_FILE_H

#include <cstddef>
#include <cstdint>

namespace tarnweave {

enum class BlockWrite { ok, unsupported, openFailed, writeFailed, noMemory };

// Writes rows [0, nRows) of each of the nCols columns of the column-major
// table (rowStride rows of elementSize bytes each) one column after the
// other, as nRows * nCols elements, at byte `offset` of the existing file
// `path`. With `direct` the aligned middle of the run goes past the page
// cache where the system allows it, through a buffer of a few MB; the rest
// (and everything where direct writes are refused) is written as usual.
// Preconditions: rowStride >= nRows; table holds rowStride * nCols
// elements. Returns unsupported where the system has no positioned writes.
BlockWrite writeBlockAt(const char* path, std::uint64_t offset, const void* table,
                        std::size_t elementSize, std::size_t rowStride,
                        std::size_t nRows, std::size_t nCols, bool direct);

// One block write at a time that goes on while the caller computes the
// next block: start() copies the run (as writeBlockAt lays it out) into
// memory of its own, kept from one block to the next, and hands it to the
// system's asynchronous direct writes where there are such (Linux); else
// it writes it there and then. finish() waits for it. The destructor
// waits too, so no write is in flight from memory that has been let go.
class BlockWriter {
 public:
  BlockWriter() = default;
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Preconditions as for writeBlockAt; nothing started and not finished.
  // On return the table may be written over.
  BlockWrite start(const char* path, std::uint64_t offset, const void* table,
                   std::size_t elementSize, std::size_t rowStride,
                   std::size_t nRows, std::size_t nCols);
  // The outcome of the write started last (ok when there is none).
  BlockWrite finish();
  // Finishes, then gives back the memory kept for the next block.
  void release();
  bool busy() const { return pending_; }

 private:
  struct Piece {
    std::size_t from, bytes;  // in memory_, which mirrors the file's pages
  };
  struct Pieces;
  bool writePlain(std::size_t from, std::size_t to);

  char* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t firstPage_ = 0;  // file offset of memory_[0]
  std::size_t begin_ = 0, end_ = 0;  // the run in memory_
  int plain_ = -1, direct_ = -1;
  unsigned long context_ = 0;  // the kernel's asynchronous I/O context
  Pieces* pieces_ = nullptr;
  std::size_t submitted_ = 0, done_ = 0;
  BlockWrite status_ = BlockWrite::ok;
  bool pending_ = false;
};

// A new file `path` of `bytes` bytes (a hole, to be written over); false
// when it exists already or cannot be made.
bool createBlockFile(const char* path, std::uint64_t bytes);

// The inverse of writeBlockAt: reads nRows * nCols elements at byte
// `offset` of `path`, the block's columns one after the other, into rows
// rows[i] (0-based; rows[i] = firstRow + i when rows is null) of the
// column-major table of tableRows rows, past the page cache where the
// system allows. Preconditions: every row is below tableRows; table holds
// tableRows * nCols elements; with rows, offset is a multiple of
// elementSize. writeFailed stands for a failed read.
BlockWrite readBlockInto(const char* path, std::uint64_t offset, void* table,
                         std::size_t elementSize, std::size_t tableRows,
                         const std::int32_t* rows, std::size_t firstRow,
                         std::size_t nRows, std::size_t nCols);

// Reads `bytes` bytes at `offset` of `path` into out; false when they
// cannot all be read.
bool readBytesAt(const char* path, std::uint64_t offset, void* out,
                 std::size_t bytes);

}  // namespace tarnweave

#endif
