// The shared object as the platform's Linux client receives it: the four entry points are all it shows,
// it needs nothing of the system beyond the C library and the loader (the C++ runtime is inside), and no
// version of the C library newer than the oldest Linux the platform runs on.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/linux/ElfImage.h"

namespace {

using testing_support::ElfImage;
using testing_support::NewestCLibraryVersion;
using testing_support::ReadElfImage;
using testing_support::VersionNewer;

// The newest C library version any program or library of this build may need.
const std::string kFloor = V8UZI_C_LIBRARY_FLOOR;

std::string BesideTheProgram(const std::wstring& file) { return host::Utf8(host::ProgramFolder() + file); }

// The libraries of the C library's own package, which every Linux system has.
bool SystemLibrary(const std::string& name) {
  static const std::set<std::string> kSystem = {"libc.so.6",  "libm.so.6",  "ld-linux-x86-64.so.2", "ld-linux.so.2",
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

// This build's class and machine: the add-in must be of the same, or the client cannot load it.
#if defined(__x86_64__)
constexpr unsigned kClass = ELFCLASS64, kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kClass = ELFCLASS32, kMachine = EM_386;
#endif

TEST(AddInImage, IsOfThisBuildsClassAndMachine) {
  for (const std::wstring& file : {std::wstring(host::kAddInFile), std::wstring(L"v8host")}) {
    const std::optional<ElfImage> image = ReadElfImage(BesideTheProgram(file));
    ASSERT_TRUE(image.has_value()) << host::Utf8(file);
    EXPECT_EQ(image->elfClass, kClass) << host::Utf8(file);
    EXPECT_EQ(image->machine, kMachine) << host::Utf8(file);
  }
}

// The add-in, the console host and the test programs: each needs no C library version above the floor.
TEST(AddInImage, NeedsNoCLibraryAboveTheFloor) {
  for (const std::string& path :
       {BesideTheProgram(host::kAddInFile), BesideTheProgram(L"v8host"), std::string("/proc/self/exe")}) {
    const std::optional<ElfImage> image = ReadElfImage(path);
    ASSERT_TRUE(image.has_value()) << path;
    const std::string newest = NewestCLibraryVersion(image->versionsNeeded);
    std::cout << path << " needs GLIBC_" << newest << " at the newest (floor " << kFloor << ")\n";
    ASSERT_FALSE(newest.empty()) << path << " names no C library version";
    EXPECT_FALSE(VersionNewer(newest, kFloor)) << path << " needs GLIBC_" << newest;
    for (const std::string& version : image->versionsNeeded) {
      EXPECT_FALSE(VersionNewer(NewestCLibraryVersion({version}), kFloor)) << path << " needs " << version;
    }
  }
}

TEST(AddInImage, VersionsCompareByNumberNotByText) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case kCases[] = {{"2.28", "2.17", true},  {"2.17", "2.28", false}, {"2.17", "2.17", false},
                         {"2.3.4", "2.17", false}, {"2.17.1", "2.17", true}, {"2.2.5", "2.3", false},
                         {"3.0", "2.99", true},    {"2.9", "2.10", false}};
  for (const Case& c : kCases) EXPECT_EQ(VersionNewer(c.a, c.b), c.newer) << c.a << " against " << c.b;
  EXPECT_EQ(NewestCLibraryVersion({"libc.so.6:GLIBC_2.2.5", "libc.so.6:GLIBC_2.17", "libc.so.6:GLIBC_2.9",
                                   "libc.so.6:GLIBC_PRIVATE", "libstdc++.so.6:GLIBCXX_3.4.30"}),
            "2.17");
  EXPECT_EQ(NewestCLibraryVersion({"libstdc++.so.6:GLIBCXX_3.4.30", "libgcc_s.so.1:GCC_3.0"}), "");
}

// The reader itself, on files whose answer is known: a library built without the floor needs the C++
// runtime, a C library version above the floor, and exports none of the add-in's names; a text file is no
// ELF image.
TEST(AddInImage, TheReaderSeesWhatAnUnflooredLibraryNeeds) {
  const std::optional<ElfImage> unfloored = ReadElfImage(BesideTheProgram(L"libUnflooredLibrary.so"));
  ASSERT_TRUE(unfloored.has_value());
  EXPECT_EQ(unfloored->elfClass, kClass);
  EXPECT_EQ(unfloored->machine, kMachine);
  EXPECT_TRUE(std::any_of(unfloored->needed.begin(), unfloored->needed.end(),
                          [](const std::string& n) { return n.rfind("libstdc++.so", 0) == 0; }));
  EXPECT_TRUE(std::any_of(unfloored->needed.begin(), unfloored->needed.end(),
                          [](const std::string& n) { return !SystemLibrary(n); }));
  EXPECT_TRUE(std::any_of(unfloored->versionsNeeded.begin(), unfloored->versionsNeeded.end(),
                          [](const std::string& v) { return v.rfind("libstdc++.so.6:GLIBCXX_", 0) == 0; }));
  EXPECT_TRUE(VersionNewer(NewestCLibraryVersion(unfloored->versionsNeeded), kFloor))
      << NewestCLibraryVersion(unfloored->versionsNeeded);
  EXPECT_EQ(std::count(unfloored->exports.begin(), unfloored->exports.end(), "GetClassObject"), 0);
  EXPECT_EQ(std::count(unfloored->exports.begin(), unfloored->exports.end(), "SizeOfFile"), 1);
  const std::optional<ElfImage> fixture = ReadElfImage(BesideTheProgram(L"libIsolatedAddIn.so"));
  ASSERT_TRUE(fixture.has_value());
  EXPECT_NE(std::find(fixture->exports.begin(), fixture->exports.end(), "GetAttachType"),
            fixture->exports.end());
  EXPECT_FALSE(ReadElfImage("/proc/self/status").has_value());
}

}  // namespace
