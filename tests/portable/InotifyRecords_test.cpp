#include "watchers/portable/InotifyRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using watchers::InotifyRecord;
using watchers::ReadInotifyRecords;
namespace in = watchers::inotify;

// A read buffer as the kernel fills it: each record's name padded with zero bytes to `padTo`.
class InotifyBuffer {
 public:
  InotifyBuffer& Add(int32_t wd, uint32_t mask, uint32_t cookie, const std::string& name, size_t padTo = 16) {
    const size_t len = name.empty() ? 0 : (name.size() + 1 + padTo - 1) / padTo * padTo;
    Put(static_cast<uint32_t>(wd));
    Put(mask);
    Put(cookie);
    Put(static_cast<uint32_t>(len));
    const size_t at = bytes_.size();
    bytes_.resize(at + len, 0);
    if (!name.empty()) std::memcpy(&bytes_[at], name.data(), name.size());
    return *this;
  }
  std::vector<unsigned char>& Bytes() { return bytes_; }

 private:
  void Put(uint32_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::memcpy(&bytes_[at], &v, 4);
  }
  std::vector<unsigned char> bytes_;
};

const InotifyRecord kOverflow{-1, in::kQueueOverflow, 0, ""};

TEST(InotifyRecords, WalksRecordsInOrderWithNamesUpToTheirPadding) {
  InotifyBuffer b;
  b.Add(1, in::kCreate, 0, "a.txt")
      .Add(2, in::kCreate | in::kIsDir, 0, "sub")
      .Add(1, in::kMovedFrom, 77, "exactly-sixteen!")  // 16 bytes: padded to 32
      .Add(1, in::kMovedTo, 77, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc")
      .Add(3, in::kDeleteSelf, 0, "");
  const std::vector<InotifyRecord> expected = {
      {1, in::kCreate, 0, "a.txt"},
      {2, in::kCreate | in::kIsDir, 0, "sub"},
      {1, in::kMovedFrom, 77, "exactly-sixteen!"},
      {1, in::kMovedTo, 77, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc"},
      {3, in::kDeleteSelf, 0, ""}};
  EXPECT_EQ(ReadInotifyRecords(b.Bytes().data(), b.Bytes().size()), expected);
}

TEST(InotifyRecords, AnEmptyReadHasNoRecordsAndTheKernelsOverflowIsKept) {
  EXPECT_TRUE(ReadInotifyRecords(nullptr, 0).empty());
  InotifyBuffer b;
  b.Add(-1, in::kQueueOverflow, 0, "");
  EXPECT_EQ(ReadInotifyRecords(b.Bytes().data(), 0), std::vector<InotifyRecord>{});
  EXPECT_EQ(ReadInotifyRecords(b.Bytes().data(), b.Bytes().size()), std::vector<InotifyRecord>{kOverflow});
}

// Damaged reads end with a record of lost changes and never read past the data.
struct DamageCase {
  const char* label;
  size_t cut;            // bytes taken off the end of a two-record buffer
  uint32_t secondLen;    // the second record's len field, 0 to leave it
  size_t recordsBefore;  // whole records before the damage
};

class InotifyDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(InotifyDamage, EndsWithLostChanges) {
  const DamageCase& c = GetParam();
  InotifyBuffer b;
  b.Add(1, in::kCreate, 0, "first").Add(1, in::kDelete, 0, "second");
  std::vector<unsigned char>& bytes = b.Bytes();
  if (c.secondLen != 0) std::memcpy(&bytes[32 + 12], &c.secondLen, 4);
  std::vector<unsigned char> data(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(c.cut));
  const std::vector<InotifyRecord> records = ReadInotifyRecords(data.data(), data.size());
  ASSERT_EQ(records.size(), c.recordsBefore + 1) << c.label;
  if (c.recordsBefore > 0) {
    EXPECT_EQ(records[0], (InotifyRecord{1, in::kCreate, 0, "first"}));
  }
  EXPECT_EQ(records.back(), kOverflow) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Reads, InotifyDamage,
                         ::testing::Values(DamageCase{"name cut", 4, 0, 1},
                                           DamageCase{"header cut", 20, 0, 1},
                                           DamageCase{"length past the end", 0, 4096, 1},
                                           DamageCase{"huge length", 0, 0xFFFFFFF0u, 1},
                                           DamageCase{"first header cut", 40, 0, 0}));

struct QueueCase {
  size_t records, limit;
  size_t kept;
  bool lost;
};

class InotifyQueue : public ::testing::TestWithParam<QueueCase> {};

// A queue of `limit` records keeps the first ones and then tells of the loss, as the kernel's does.
TEST_P(InotifyQueue, KeepsTheFirstRecordsThenOneOverflow) {
  const QueueCase& c = GetParam();
  std::vector<InotifyRecord> records;
  for (size_t i = 0; i < c.records; ++i) records.push_back({1, in::kCreate, 0, "f" + std::to_string(i)});
  watchers::KeepWhatAQueueHolds(records, c.limit);
  ASSERT_EQ(records.size(), c.kept + (c.lost ? 1 : 0));
  for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(records[i].name, "f" + std::to_string(i));
  if (c.lost) {
    EXPECT_EQ(records.back(), kOverflow);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, InotifyQueue,
                         ::testing::Values(QueueCase{0, 4, 0, false}, QueueCase{4, 4, 4, false},
                                           QueueCase{5, 4, 4, true}, QueueCase{20, 4, 4, true},
                                           QueueCase{3, 0, 0, true}));

}  // namespace
