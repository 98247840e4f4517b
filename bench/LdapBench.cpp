// Time per query of DomainUserInfo and GetDomainComputersFromOrg through the host, against the test
// directory server of scripts/with-slapd.sh (started with --bulk for the organisation Bulk).
// Usage: LdapBench.exe [queries]   Prints one line per query kind.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "host/lib/EmulatedHost.h"

namespace {

void Measure(host::EmulatedHost& host, const char* label, const wchar_t* method, const std::wstring& server,
             const std::wstring& last, int queries) {
  const std::vector<host::Arg> args = {host::A(server), host::A(L"corp,dc=local"),
                                       host::A(L"cn=reader,dc=corp,dc=local"), host::A(L"reader-pass"),
                                       host::A(last)};
  size_t lines = 0;
  const host::Result first = host.Call(method, args);
  for (wchar_t c : first.text) lines += c == L'\n';
  if (!first.text.empty() && first.text.back() != L'\n') ++lines;
  const double perQuery = bench::MillisecondsPerCall(queries, [&](int) { host.Call(method, args); });
  std::printf("%-48s %8.2f ms/query  (%d queries, %zu lines each)\n", label, perQuery, queries, lines);
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t value[64] = {};
  const DWORD n = GetEnvironmentVariableW(L"V8UZI_LDAP_SERVER", value, 64);
  if (n == 0 || n >= 64) {
    std::fprintf(stderr, "LdapBench: V8UZI_LDAP_SERVER is not set (run it through scripts/with-slapd.sh)\n");
    return 1;
  }
  const std::wstring server(value, n);
  const int queries = argc > 1 ? std::atoi(argv[1]) : 50;
  host::EmulatedHost host;
  Measure(host, "V8Uzi DomainUserInfo (7 attributes)", L"DomainUserInfo", server, L"petrova", queries);
  Measure(host, "V8Uzi GetDomainComputersFromOrg (2)", L"GetDomainComputersFromOrg", server,
          L"\x0420\x043E\x043C\x0430\x0448\x043A\x0430", queries);
  Measure(host, "V8Uzi GetDomainComputersFromOrg (5000)", L"GetDomainComputersFromOrg", server, L"Bulk",
          queries / 10 > 0 ? queries / 10 : 1);
  return 0;
}
