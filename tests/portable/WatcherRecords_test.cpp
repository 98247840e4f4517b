#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "watchers/portable/ChangeRecords.h"

namespace {

using watchers::ChangeEvent;
using watchers::ChangeRecord;
using watchers::ReadChangeRecords;

// Builds a read buffer the way the system packs it: each record DWORD-aligned, the last one with a
// next offset of 0. Fields can be overridden to build damaged buffers.
class RecordBuffer {
 public:
  RecordBuffer& Add(uint32_t action, const std::u16string& name) {
    Align();
    last_ = bytes_.size();
    Put(0);
    Put(action);
    Put(static_cast<uint32_t>(name.size() * 2));
    const size_t at = bytes_.size();
    bytes_.resize(at + name.size() * 2);
    if (!name.empty()) std::memcpy(&bytes_[at], name.data(), name.size() * 2);
    if (previous_ != kNone) Set(previous_, static_cast<uint32_t>(last_ - previous_));
    previous_ = last_;
    return *this;
  }
  void Set(size_t at, uint32_t value) { std::memcpy(&bytes_[at], &value, sizeof value); }
  size_t Last() const { return last_; }
  const unsigned char* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  void Put(uint32_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    Set(at, v);
  }
  void Align() { bytes_.resize((bytes_.size() + 3) / 4 * 4); }

  std::vector<unsigned char> bytes_;
  size_t last_ = kNone;
  size_t previous_ = kNone;
};

const ChangeRecord kLost{0, u""};

TEST(WatcherRecords, WalksPackedRecordsInOrder) {
  RecordBuffer b;
  b.Add(1, u"a.txt").Add(3, u"sub\\b.Txt").Add(4, u"old").Add(5, u"\u0444\u0430\u0439\u043b.doc");
  const std::vector<ChangeRecord> expected = {
      {1, u"a.txt"}, {3, u"sub\\b.Txt"}, {4, u"old"}, {5, u"\u0444\u0430\u0439\u043b.doc"}};
  EXPECT_EQ(ReadChangeRecords(b.Data(), b.Size()), expected);
}

TEST(WatcherRecords, ActionsAreTakenAsTheyComeEvenOutsideOneToFive) {
  RecordBuffer b;
  b.Add(0, u"zero").Add(9, u"nine").Add(0xFFFFFFFFu, u"");
  const std::vector<ChangeRecord> expected = {{0, u"zero"}, {9, u"nine"}, {0xFFFFFFFFu, u""}};
  EXPECT_EQ(ReadChangeRecords(b.Data(), b.Size()), expected);
}

TEST(WatcherRecords, AnEmptyReadMeansLostChanges) {
  unsigned char zeros[2048] = {};
  EXPECT_EQ(ReadChangeRecords(zeros, 0), std::vector<ChangeRecord>{kLost});
  EXPECT_EQ(ReadChangeRecords(nullptr, 0), std::vector<ChangeRecord>{kLost});
  // A zero-filled buffer that the system said it filled reads the same way: one record, action 0.
  EXPECT_EQ(ReadChangeRecords(zeros, sizeof zeros), std::vector<ChangeRecord>{kLost});
}

TEST(WatcherRecords, BytesPastTheReadAreNotRead) {
  RecordBuffer b;
  b.Add(1, u"first").Add(2, u"second");
  // Only the first record was reported, so the walk must stop where the data ends, not at the buffer's end.
  const size_t firstOnly = b.Last();
  b.Set(0, 0);
  EXPECT_EQ(ReadChangeRecords(b.Data(), firstOnly), (std::vector<ChangeRecord>{{1, u"first"}}));
}

TEST(WatcherRecords, OddNameLengthDropsTheHalfCharacter) {
  RecordBuffer b;
  b.Add(1, u"ab");
  b.Set(8, 3);
  EXPECT_EQ(ReadChangeRecords(b.Data(), b.Size()), (std::vector<ChangeRecord>{{1, u"a"}}));
}

TEST(WatcherRecords, DamagedBuffersEndWithLostChangesAndStayInside) {
  // Each case damages the second of two records ("good", then "second" at offset `second`) and may
  // shorten the data; the walk keeps the first record and reports the rest as lost.
  struct Case {
    const char* what;
    std::function<void(RecordBuffer&, size_t second, size_t& size)> damage;
  };
  const Case cases[] = {
      {"name longer than the data", [](RecordBuffer& b, size_t second, size_t&) { b.Set(second + 8, 1000); }},
      {"name one byte too long", [](RecordBuffer& b, size_t second, size_t&) { b.Set(second + 8, 13); }},
      {"next offset past the end", [](RecordBuffer& b, size_t, size_t&) { b.Set(0, 100000); }},
      {"next offset to the very end", [](RecordBuffer& b, size_t, size_t& size) { b.Set(0, size); }},
      {"next offset wraps around", [](RecordBuffer& b, size_t, size_t&) { b.Set(0, 0xFFFFFFF0u); }},
      {"header cut short", [](RecordBuffer&, size_t second, size_t& size) { size = second + 7; }},
  };
  for (const Case& c : cases) {
    RecordBuffer b;
    b.Add(1, u"good").Add(2, u"second");
    size_t size = b.Size();
    c.damage(b, b.Last(), size);
    // An exact-size heap copy, so that any read past the data is caught by the sanitizers.
    std::vector<unsigned char> exact(b.Data(), b.Data() + size);
    EXPECT_EQ(ReadChangeRecords(exact.data(), exact.size()), (std::vector<ChangeRecord>{{1, u"good"}, kLost}))
        << c.what;
  }
}

TEST(WatcherRecords, EveryTruncationOfAGoodBufferIsReadSafely) {
  RecordBuffer b;
  b.Add(1, u"alpha.txt").Add(3, u"dir\\beta").Add(2, u"gamma");
  for (size_t size = 1; size < b.Size(); ++size) {
    std::vector<unsigned char> exact(b.Data(), b.Data() + size);
    const std::vector<ChangeRecord> records = ReadChangeRecords(exact.data(), exact.size());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), kLost)
        << size;  // a cut buffer never ends with a record that claims to be whole
  }
}

TEST(WatcherRecords, ExtensionComesAfterTheLastSeparatorAndColon) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"C:\\Data\\a.txt", ".txt"},
      {"C:\\Dataa.txt", ".txt"},
      {"C:\\Data\\sub\\b.Txt", ".Txt"},
      {"C:\\Data\\noext", ""},
      {"C:\\Data.d\\noext", ""},       // the dot belongs to a directory
      {"C:\\Data.dnoext", ".dnoext"},  // directory given without a separator: the name is glued on
      {"C:\\Data\\archive.tar.gz", ".gz"},
      {"C:\\Data\\.hidden", ".hidden"},
      {"C:\\Data\\trailing.", "."},
      {"C:\\Data\\", ""},
      {"a.b:stream", ""},  // a colon after the dot
      {"C:.txt", ".txt"},
      {"\\\\server\\share.x\\file", ""},
      {"dir/with/slashes.x/name", ".x/name"},  // "/" is not a separator here
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(watchers::ExtensionOf(c.path), c.extension) << c.path;
}

TEST(WatcherRecords, MaskLetsThroughEverythingOrAnEqualExtension) {
  const struct {
    const char* mask;
    const char* extension;
    bool passes;
  } cases[] = {
      {".*", ".TXT", true}, {".*", "", true},       {".TXT", ".TXT", true},   {".TXT", ".DOC", false},
      {".TXT", "", false},  {"", "", true},         {"", ".TXT", false},      {"TXT", ".TXT", false},
      {"*", ".TXT", false}, {".TX", ".TXT", false}, {".TXT", ".TXT2", false}, {".*", ".*", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchers::MaskLetsThrough(c.mask, c.extension), c.passes) << c.mask << " / " << c.extension;
  }
}

// The extension of the path's last name is upper-cased for the comparison, and only when the mask looks.
TEST(WatcherRecords, MaskLetsAPathThroughByItsUpperCasedExtension) {
  const struct {
    const char* mask;
    const char* path;
    const char* delimiters;
    bool passes;
    int uppers;  // calls of the upper-casing
  } cases[] = {
      {".*", "/d/a.txt", watchers::kLinuxPathDelimiters, true, 0},
      {".*", "/d/noext", watchers::kLinuxPathDelimiters, true, 0},
      {".TXT", "/d/a.txt", watchers::kLinuxPathDelimiters, true, 1},
      {".TXT", "/d.txt/a", watchers::kLinuxPathDelimiters, false, 1},
      {"", "/d.txt/a", watchers::kLinuxPathDelimiters, true, 1},
      {".TXT", "C:\\d\\a.Txt", watchers::kWindowsPathDelimiters, true, 1},
      {".TXT", "C:\\d.txt\\a", watchers::kWindowsPathDelimiters, false, 1},
      {".DOC", "C:\\d\\a.txt", watchers::kWindowsPathDelimiters, false, 1},
  };
  for (const auto& c : cases) {
    int uppers = 0;
    auto upper = [&uppers](const std::string& text) {
      ++uppers;
      std::string u = text;
      for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return u;
    };
    EXPECT_EQ(watchers::MaskLetsPathThrough(c.mask, c.path, c.delimiters, upper), c.passes)
        << c.mask << " " << c.path;
    EXPECT_EQ(uppers, c.uppers) << c.mask << " " << c.path;
  }
}

TEST(WatcherRecords, EachActionNeedsItsSwitchAndTheMask) {
  struct Case {
    uint32_t action;
    ChangeEvent event;
    bool watchers::ReportSwitches::*flag;
  };
  const Case cases[] = {
      {1, ChangeEvent::Added, &watchers::ReportSwitches::added},
      {2, ChangeEvent::Removed, &watchers::ReportSwitches::removed},
      {3, ChangeEvent::Modified, &watchers::ReportSwitches::modified},
      {4, ChangeEvent::RenamedOldName, &watchers::ReportSwitches::renamed},
      {5, ChangeEvent::RenamedNewName, &watchers::ReportSwitches::renamed},
  };
  for (const Case& c : cases) {
    watchers::ReportSwitches none{false, false, false, false};
    watchers::ReportSwitches only = none;
    only.*c.flag = true;
    watchers::ReportSwitches allButThis{true, true, true, true};
    allButThis.*c.flag = false;
    EXPECT_EQ(watchers::EventForChange(c.action, true, only), c.event) << c.action;
    EXPECT_EQ(watchers::EventForChange(c.action, false, only), ChangeEvent::None) << c.action;
    EXPECT_EQ(watchers::EventForChange(c.action, true, allButThis), ChangeEvent::None) << c.action;
  }
}

TEST(WatcherRecords, OtherActionsAreUnknownWithoutMaskOrSwitch) {
  const watchers::ReportSwitches none{false, false, false, false};
  for (uint32_t action : {0u, 6u, 7u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(watchers::EventForChange(action, false, none), ChangeEvent::Unknown) << action;
  }
}

TEST(WatcherRecords, EventNames) {
  const struct {
    ChangeEvent event;
    const wchar_t* name;
  } cases[] = {
      {ChangeEvent::Added, L"FILE_ADDED"},
      {ChangeEvent::Removed, L"FILE_REMOVED"},
      {ChangeEvent::Modified, L"FILE_MODIFIED"},
      {ChangeEvent::RenamedOldName, L"FILE_RENAMED_OLD_NAME"},
      {ChangeEvent::RenamedNewName, L"FILE_RENAMED_NEW_NAME"},
      {ChangeEvent::Unknown, L"FILE_EVENT_UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(watchers::ChangeEventName(c.event), c.name);
  EXPECT_EQ(watchers::ChangeEventName(ChangeEvent::None), nullptr);
}

}  // namespace
