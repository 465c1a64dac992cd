/*
 * Writes column-major tables into scratch files at a byte offset and compares the result with
 * bytes laid out by memcpy. Each table goes through writeBlockAt and then through a BlockWriter's
 * start and finish, into separate files. The first file is read back by readBlockInto and
 * readBytesAt. Fill bytes around the block and in the extra rows show whether a call touched more
 * than it should. A second test covers the results reported for paths and ranges that cannot be
 * served.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "tarnweave.h"

namespace {

// A file of `size` bytes of 0xAB, in the build's temporary directory.
std::string markedFile(size_t size) {
  // mkstemp replaces the X's in place, so the name must be a writable array. The caller removes
  // the file.
  char name[] = "/tmp/tarnweave-block-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  std::vector<unsigned char> fill(size, 0xAB);
  EXPECT_EQ(write(fd, fill.data(), size), static_cast<ssize_t>(size));
  close(fd);
  return name;
}

// An unopenable file gives an empty vector, which fails the comparison with the expected bytes.
std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The offset is in bytes, while rowStride and nRows count elements. A rowStride above nRows leaves
// rows at each column's end that must not reach the file.
struct BlockCase {
  const char* name;
  uint64_t offset;
  size_t elementSize, rowStride, nRows, nCols;
  bool direct;
};

// Offsets on and off the direct writes' alignment, runs shorter than one
// aligned piece and longer than the write buffer, buffers with rows beyond
// the block's (a kept table), 4- and 8-byte values.
const std::vector<BlockCase> kCases = {
    {"aligned offset, plain table", 4096, 8, 1000, 1000, 7, true},
    {"offset inside a page", 2048, 8, 1000, 1000, 7, true},
    {"odd offset, extra rows", 4097, 8, 1203, 1000, 7, true},
    {"run shorter than a page", 100, 8, 50, 10, 3, true},
    {"longer than the buffer", 2048, 8, 400003, 400000, 3, true},
    {"integers, extra rows", 2048, 4, 410000, 400001, 6, true},
    {"through the cache, plain", 2048, 8, 1000, 1000, 7, false},
    {"through the cache, extra rows", 2048, 4, 1500, 999, 5, false}};

TEST(BlockFile, WritesTheBlocksColumnsOneAfterTheOtherAtTheOffset) {
  // One writer for every case: its memory is kept, grown and reused.
  tarnweave::BlockWriter writer;
  for (const BlockCase& c : kCases) {
    std::vector<unsigned char> table(c.rowStride * c.nCols * c.elementSize);
    // Seven is odd, so any 256 consecutive bytes all differ (3, 10, 17, ...) and a slightly
    // shifted copy shows.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::vector<unsigned char> original = table;
    const size_t column = c.nRows * c.elementSize;
    const size_t total = column * c.nCols;
    // The 5000 bytes after the block must keep their 0xAB, which catches writes past its end.
    const size_t size = c.offset + total + 5000;
    const std::string path = markedFile(size);
    EXPECT_EQ(tarnweave::writeBlockAt(path.c_str(), c.offset, table.data(), c.elementSize,
                                      c.rowStride, c.nRows, c.nCols, c.direct),
              tarnweave::BlockWrite::ok)
        << c.name;
    std::vector<unsigned char> want(size, 0xAB);
    // Columns are packed in the file but strided in memory: with 1203 rows kept and 1000 written,
    // column 1 comes from table byte 9624 and lands 8000 bytes after the offset.
    for (size_t k = 0; k < c.nCols; ++k)
      std::memcpy(want.data() + c.offset + k * column,
                  table.data() + k * c.rowStride * c.elementSize, column);
    EXPECT_TRUE(readAll(path) == want) << c.name;
    const std::string later = markedFile(size);
    EXPECT_EQ(writer.start(later.c_str(), c.offset, table.data(), c.elementSize,
                           c.rowStride, c.nRows, c.nCols),
              tarnweave::BlockWrite::ok)
        << c.name;
    // The table may change once the write has started.
    std::fill(table.begin(), table.end(), 0);
    EXPECT_EQ(writer.finish(), tarnweave::BlockWrite::ok) << c.name;
    EXPECT_FALSE(writer.busy()) << c.name;
    EXPECT_TRUE(readAll(later) == want) << c.name << ", while going on";
    std::remove(later.c_str());
    // Read back into the table's own rows, and into rows in reverse (the
    // extra rows stay as they were).
    std::vector<unsigned char> same(table.size(), 0x5C);
    EXPECT_EQ(tarnweave::readBlockInto(path.c_str(), c.offset, same.data(), c.elementSize,
                                       c.rowStride, nullptr, 0, c.nRows, c.nCols),
              tarnweave::BlockWrite::ok)
        << c.name;
    std::vector<int32_t> reversed(c.nRows);
    // Reversal is its own inverse: with 10 rows, row 0 and row 9 trade places.
    for (size_t i = 0; i < c.nRows; ++i) reversed[i] = static_cast<int32_t>(c.nRows - 1 - i);
    std::vector<unsigned char> flipped(table.size(), 0x5C);
    // Rows given need an offset of whole elements.
    const bool scatter = c.offset % c.elementSize == 0;
    // Offsets 4097 and 100 leave remainders 1 and 4 with 8-byte values, so those cases skip this
    // read and flippedOk stays true.
    if (scatter) {
      EXPECT_EQ(tarnweave::readBlockInto(path.c_str(), c.offset, flipped.data(),
                                         c.elementSize, c.rowStride, reversed.data(), 0,
                                         c.nRows, c.nCols),
                tarnweave::BlockWrite::ok)
          << c.name;
    }
    // Row i of column k of a table, and what each read should leave there.
    auto row = [&](const std::vector<unsigned char>& t, size_t k, size_t i) {
      return std::vector<unsigned char>(
          t.begin() + static_cast<std::ptrdiff_t>((k * c.rowStride + i) * c.elementSize),
          t.begin() + static_cast<std::ptrdiff_t>((k * c.rowStride + i + 1) * c.elementSize));
    };
    const std::vector<unsigned char> untouched(c.elementSize, 0x5C);
    bool sameOk = true, flippedOk = true;
    // The loop runs over rowStride, not nRows, so the extra rows are checked too. Comparison is
    // with the copy, since the table was zeroed during the second write.
    for (size_t k = 0; k < c.nCols; ++k) {
      for (size_t i = 0; i < c.rowStride; ++i) {
        const bool inBlock = i < c.nRows;
        if (row(same, k, i) != (inBlock ? row(original, k, i) : untouched)) sameOk = false;
        if (scatter && row(flipped, k, i) !=
                           (inBlock ? row(original, k, c.nRows - 1 - i) : untouched))
          flippedOk = false;
      }
    }
    EXPECT_TRUE(sameOk) << c.name;
    EXPECT_TRUE(flippedOk) << c.name;
    // The smallest block holds 240 bytes, so these 16 lie within every case's block.
    unsigned char back[16];
    EXPECT_TRUE(tarnweave::readBytesAt(path.c_str(), c.offset, back, 16)) << c.name;
    EXPECT_EQ(std::memcmp(back, want.data() + c.offset, 16), 0) << c.name;
    std::remove(path.c_str());
  }
}

TEST(BlockFile, ReportsAFileThatCannotBeOpenedOrRead) {
  const double v[2] = {1, 2};
  EXPECT_EQ(tarnweave::writeBlockAt("/nonexistent-dir/block.h5", 0, v, 8, 2, 2, 1, true),
            tarnweave::BlockWrite::openFailed);
  tarnweave::BlockWriter writer;
  EXPECT_EQ(writer.start("/nonexistent-dir/block.h5", 0, v, 8, 2, 2, 1),
            tarnweave::BlockWrite::openFailed);
  // A failed start leaves nothing pending, so no finish is needed.
  EXPECT_FALSE(writer.busy());
  const std::string path = markedFile(10);
  unsigned char back[16];
  // Bytes 4 to 19 are asked of a 10-byte file: a short read counts as failure.
  EXPECT_FALSE(tarnweave::readBytesAt(path.c_str(), 4, back, 16));
  double into[2];
  // Two doubles need 16 bytes; the shortfall on reading is reported as writeFailed too.
  EXPECT_EQ(tarnweave::readBlockInto(path.c_str(), 0, into, 8, 2, nullptr, 0, 2, 1),
            tarnweave::BlockWrite::writeFailed);
  // The path already exists here, and creation must report false.
  EXPECT_FALSE(tarnweave::createBlockFile(path.c_str(), 100));
  std::remove(path.c_str());
}

}  // namespace
