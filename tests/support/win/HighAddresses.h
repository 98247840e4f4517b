// 64-bit Windows hands out addresses above 4 GB, while Wine's heaps sit below them: a pointer squeezed
// into 32 bits and widened again would survive under Wine and crash on Windows. A test program that
// registers HighAddresses makes every later allocation lie above 4 GB, as there.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

// Before the first test: reserves what is free of the first 4 GB of the address space and uses up what the
// heaps still hold there (nothing of it is given back, for the program's life), then checks that a new
// block lies above. Nothing to do in a 32-bit program.
class HighAddresses : public ::testing::Environment {
 public:
  void SetUp() override;
};

// Registers HighAddresses for the program; at namespace scope of a test file:
//   const bool kHighAddresses = testing_support::AllocateAbove4GB();
bool AllocateAbove4GB();

}  // namespace testing_support
