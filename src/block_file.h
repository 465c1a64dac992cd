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

// Reads `bytes` bytes at `offset` of `path` into out; false when they
// cannot all be read.
bool readBytesAt(const char* path, std::uint64_t offset, void* out,
                 std::size_t bytes);

}  // namespace tarnweave

#endif
