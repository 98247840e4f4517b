// The alert relay: made once by IMAPCreate, then every IMAPSendAlert text comes back as "IMAP_MSG".
#include <gtest/gtest.h>

#include "host/lib/EmulatedHost.h"

namespace {

using host::A;

TEST(AlertRelay, AlertsBeforeTheRelayExistsPostNothing) {
  host::EmulatedHost h;
  host::Result r = h.Call(L"IMAPSendAlert", {A(L"early")});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty());
  h.Call(L"IMAPСообщение");
  h.Pump(50);
  EXPECT_TRUE(h.Events().empty());
}

TEST(AlertRelay, CreateGivesThePortOnceAndLaterCallsWriteNothing) {
  host::EmulatedHost h;
  host::Result first = h.Call(L"IMAPCreate");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.tag, static_cast<uint32_t>(v8abi::VTYPE_I4));
  EXPECT_EQ(first.integer, 143);
  for (const wchar_t* name : {L"IMAPCreate", L"СоздатьIMAP"}) {
    host::Result again = h.Call(name);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.IsEmpty()) << "the relay exists already";
  }
  // Still one relay: one alert, one event.
  h.Call(L"IMAPSendAlert", {A(L"once")});
  h.Pump(20);
  ASSERT_EQ(h.Events().size(), 1u);
  EXPECT_EQ(h.Events()[0].data, L"once");
}

TEST(AlertRelay, EachAlertIsPostedWithItsTextBeforeTheCallReturns) {
  host::EmulatedHost h;
  h.Call(L"IMAPCreate");
  struct Case {
    host::Arg text;
    std::wstring data;
  };
  const Case cases[] = {
      {host::Arg::Missing(), L"Test"},         {A(L""), L""}, {A(L"Склад: остаток 5"), L"Склад: остаток 5"},
      {A(L"  two words  "), L"  two words  "}, {A(42), L""},  // not a text
  };
  for (const Case& c : cases) {
    const size_t before = h.Events().size();
    host::Result r = h.Call(L"IMAPSendAlert", {c.text});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.IsEmpty());
    h.HostConnection().Deliver();  // no message loop has run since the call
    std::vector<host::Event> events = h.Events();
    ASSERT_EQ(events.size(), before + 1) << host::Utf8(c.data);
    EXPECT_EQ(events.back().source, L"NET_DLL");
    EXPECT_EQ(events.back().name, L"IMAP_MSG");
    EXPECT_EQ(events.back().data, c.data);
  }
}

}  // namespace
