#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

// A 2 x 3 block (column-major) into a 4-row table, rows given 0-based.
const std::vector<double> kBlock = {1, 2, 10, 20, 100, 200};
const double kMarker = -7;

std::vector<double> tableWith(const std::vector<int32_t>& rows) {
  std::vector<double> out(4 * 3, kMarker);
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < rows.size(); ++i) out[rows[i] + 4 * c] = kBlock[i + 2 * c];
  return out;
}

struct RowsCase {
  const char* name;
  std::vector<int32_t> rows;
};

const std::vector<RowsCase> kRows = {
    {"consecutive", {1, 2}}, {"reversed", {3, 0}}, {"apart", {0, 2}}};

TEST(PointBlocks, ScatterWritesEachRowOfTheBlockIntoItsRow) {
  for (const RowsCase& c : kRows) {
    std::vector<double> out(4 * 3, kMarker);
    tarnweave::scatterRows(kBlock.data(), 2, c.rows.data(), 4, 3, out.data());
    EXPECT_EQ(out, tableWith(c.rows)) << c.name;
  }
}

// A file of the block's values, with `extra` values more (or fewer).
std::FILE* blockFile(int extra) {
  std::FILE* f = std::tmpfile();
  std::vector<double> v = kBlock;
  if (extra < 0) v.resize(v.size() + extra);
  for (int i = 0; i < extra; ++i) v.push_back(0);
  std::fwrite(v.data(), sizeof(double), v.size(), f);
  std::rewind(f);
  return f;
}

TEST(PointBlocks, ReadingAFileTakesExactlyTheBlock) {
  for (const RowsCase& c : kRows)
    for (int extra : {0, -1, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", extra " + std::to_string(extra));
      std::FILE* f = blockFile(extra);
      ASSERT_NE(f, nullptr);
      std::vector<double> out(4 * 3, kMarker);
      std::vector<double> scratch(2);
      const bool whole = tarnweave::readRows(f, 2, c.rows.data(), 4, 3, out.data(),
                                             scratch.data());
      std::fclose(f);
      EXPECT_EQ(whole, extra == 0);
      if (extra == 0) {
        EXPECT_EQ(out, tableWith(c.rows));
      }
    }
}

}  // namespace
