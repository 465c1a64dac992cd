/*
 * Scatters a 2 x 3 column-major block into a marker-filled 4-row table and compares the whole
 * table with one built by plain indexing, for adjacent, reversed and separated target rows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tarnweave.h"

namespace {

// A 2 x 3 block (column-major) into a 4-row table, rows given 0-based.
const std::vector<double> kBlock = {1, 2, 10, 20, 100, 200};
const double kMarker = -7;

std::vector<double> tableWith(const std::vector<int32_t>& rows) {
  // Unclaimed cells keep the marker, so a stray write shows.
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

}  // namespace
