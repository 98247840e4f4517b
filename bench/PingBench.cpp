// Round-trip time of Ping on loopback, one method call per echo request (a raw socket of its own
// each time), to be read beside the system's ping of 127.0.0.1 run in the same benchmark.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/lib/EmulatedHost.h"

namespace {

constexpr int kCalls = 200;

}  // namespace

int main() {
  host::EmulatedHost h;
  h.Call(L"Ping", {host::A(L"127.0.0.1")});  // warm-up
  std::vector<double> times;
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    const double start = bench::Seconds();
    answered += h.Call(L"Ping", {host::A(L"127.0.0.1"), host::A(2500)}).boolean ? 1 : 0;
    times.push_back((bench::Seconds() - start) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf(
      "Ping 127.0.0.1 (method call, %d calls, %d answered): min %.3f ms, avg %.3f ms, median %.3f ms, "
      "max %.3f ms\n",
      kCalls, answered, times.front(), sum / kCalls, times[kCalls / 2], times.back());
  return answered == kCalls ? 0 : 1;
}
