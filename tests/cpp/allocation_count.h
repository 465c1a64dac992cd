// Bytes a call requests from operator new, counted by the replacement
// operators in test_support_allocation_count.cpp (kept out of the tests'
// own files so that no test sees their bodies).
#ifndef TARNWEAVE_TEST_ALLOCATION_COUNT_H
#define TARNWEAVE_TEST_ALLOCATION_COUNT_H

#include <cstddef>
#include <functional>

std::size_t bytesAllocatedBy(const std::function<void()>& f);

#endif
