// Any datagram arriving on the ping socket is classified without reading past its end.
#include <cstddef>
#include <cstdint>

#include "network/portable/IcmpEcho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  icmp::ClassifyAnswer(data, size);
  return 0;
}
