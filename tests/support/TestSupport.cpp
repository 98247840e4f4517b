#include "tests/support/TestSupport.h"

#include <utility>

#include "binding/NarrowText.h"

namespace testing_support {

std::wstring FromAnsi1251(const std::string& bytes) { return CodePageToWide(bytes, 1251); }

void CallProcedure(host::EmulatedHost& host, const wchar_t* name, std::vector<host::Arg> args) {
  const host::Result r = host.Call(name, std::move(args));
  EXPECT_TRUE(r.ok) << host::Utf8(name);
  EXPECT_TRUE(r.IsEmpty()) << host::Utf8(name) << " gave " << host::Utf8(r.Describe());
}

std::wstring CallForText(host::EmulatedHost& host, const wchar_t* name, std::vector<host::Arg> args) {
  const host::Result r = host.Call(name, std::move(args));
  EXPECT_TRUE(r.ok) << host::Utf8(name);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(v8abi::VTYPE_PWSTR))
      << host::Utf8(name) << " gave " << host::Utf8(r.Describe());
  return r.text;
}

}  // namespace testing_support
