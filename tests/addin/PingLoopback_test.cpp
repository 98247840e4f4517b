// Ping on loopback: an echo request to this machine is answered; a blank host is refused at once.
#include <gtest/gtest.h>

#include "host/lib/EmulatedHost.h"

namespace {

TEST(PingLoopback, AnswersForTheLoopbackAddressAndLocalhostInAnyLetterCase) {
  host::EmulatedHost h;
  for (const wchar_t* name : {L"127.0.0.1", L"LOCALHOST", L"LocalHost", L"localhost"}) {
    const host::Result r = h.Call(L"Ping", {host::A(name)});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL);
    EXPECT_TRUE(r.boolean) << host::Utf8(name);
  }
  EXPECT_TRUE(h.Call(L"Пинг", {host::A(L"127.0.0.1"), host::A(1000)}).boolean);
}

TEST(PingLoopback, ABlankHostIsFalse) {
  host::EmulatedHost h;
  for (const wchar_t* name : {L"", L" ", L"\t \r\n"}) {
    const host::Result r = h.Call(L"Ping", {host::A(name), host::A(100)});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL);
    EXPECT_FALSE(r.boolean) << '"' << host::Utf8(name) << '"';
  }
}

}  // namespace
