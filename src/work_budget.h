// A long kernel hands control back to its caller after a budget of work, so
// that an R front can check for a user interrupt without the kernel knowing
// R. The caller's check may throw; kernels own everything through vectors
// and records, so an exception leaves nothing behind.
#ifndef TARNWEAVE_WORK_BUDGET_H
#define TARNWEAVE_WORK_BUDGET_H

#include <cstdint>

namespace tarnweave {

struct WorkBudget {
  void (*check)(void* context) = nullptr;  // none: never called
  void* context = nullptr;
  uint64_t every = 0;  // units of work between checks
  uint64_t spent = 0;

  // Units are whatever the kernel counts (pairs, vertex steps, queries);
  // its header says which, and how long one takes.
  void spend(uint64_t units) {
    if (!check) return;
    spent += units;
    if (spent >= every) {
      spent = 0;
      check(context);
    }
  }
};

}  // namespace tarnweave

#endif
