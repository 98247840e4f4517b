// The shared object as the platform's Linux client receives it: the four entry points are all it shows,
// and it needs nothing of the system beyond the C library and the loader (the C++ runtime is inside).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/linux/ElfImage.h"

namespace {

using testing_support::ElfImage;
using testing_support::ReadElfImage;

std::string BesideTheProgram(const std::wstring& file) { return host::Utf8(host::ProgramFolder() + file); }

// The libraries of the C library's own package, which every Linux system has.
bool SystemLibrary(const std::string& name) {
  static const std::set<std::string> kSystem = {"libc.so.6",  "libm.so.6",  "ld-linux-x86-64.so.2",
                                                "libdl.so.2", "librt.so.1", "libpthread.so.0"};
  return kSystem.count(name) != 0;
}

TEST(AddInImage, ExportsOnlyTheFourEntryPoints) {
  const std::optional<ElfImage> image = ReadElfImage(BesideTheProgram(host::kAddInFile));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->exports,
            (std::vector<std::string>{"DestroyObject", "GetAttachType", "GetClassNames", "GetClassObject"}));
}

TEST(AddInImage, NeedsOnlyTheSystemsOwnLibraries) {
  const std::optional<ElfImage> image = ReadElfImage(BesideTheProgram(host::kAddInFile));
  ASSERT_TRUE(image.has_value());
  EXPECT_NE(std::find(image->needed.begin(), image->needed.end(), "libc.so.6"), image->needed.end());
  for (const std::string& name : image->needed) {
    EXPECT_TRUE(SystemLibrary(name)) << name << " is not part of every system";
  }
}

// The reader itself, on files whose answer is known: this test program needs the C++ runtime and GTest's
// library and exports none of the add-in's names; a text file is no ELF image.
TEST(AddInImage, TheReaderSeesWhatAProgramNeedsBeyondTheSystem) {
  const std::optional<ElfImage> self = ReadElfImage("/proc/self/exe");
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(std::any_of(self->needed.begin(), self->needed.end(),
                          [](const std::string& n) { return n.rfind("libstdc++.so", 0) == 0; }));
  EXPECT_TRUE(std::any_of(self->needed.begin(), self->needed.end(),
                          [](const std::string& n) { return !SystemLibrary(n); }));
  EXPECT_EQ(std::count(self->exports.begin(), self->exports.end(), "GetClassObject"), 0);
  const std::optional<ElfImage> fixture = ReadElfImage(BesideTheProgram(L"libIsolatedAddIn.so"));
  ASSERT_TRUE(fixture.has_value());
  EXPECT_NE(std::find(fixture->exports.begin(), fixture->exports.end(), "GetAttachType"),
            fixture->exports.end());
  EXPECT_FALSE(ReadElfImage("/proc/self/status").has_value());
}

}  // namespace
