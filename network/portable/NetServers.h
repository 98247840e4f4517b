// The walk of the network providers' tree (networks, domains, workgroups) that lists the computers of
// the network neighbourhood. The three provider calls come through NetProvider: on Windows they are
// WNetOpenEnumA, WNetEnumResourceA and WNetCloseEnum, in tests a tree built by the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netservers {

// NETRESOURCEA field for field; the Windows side checks that the layouts agree.
struct NetResource {
  uint32_t dwScope;
  uint32_t dwType;
  uint32_t dwDisplayType;
  uint32_t dwUsage;
  char* lpLocalName;
  char* lpRemoteName;
  char* lpComment;
  char* lpProvider;
};

constexpr uint32_t kNoError = 0;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorNoNetwork = 1222;
constexpr uint32_t kResourceGlobalNet = 2;
constexpr uint32_t kResourceTypeAny = 0;
constexpr uint32_t kResourceUsageContainer = 2;
constexpr uint32_t kResourceDisplayTypeServer = 2;

// Sizes of the work buffer of one open container and of the part of it declared to the provider.
constexpr uint32_t kWorkBufferSize = 1920;
constexpr uint32_t kDeclaredBufferSize = 1888;

// Containers nested deeper than this are not opened: real trees are three levels deep, and a provider
// that shows a container inside itself must not exhaust the host's stack.
constexpr int kMaxDepth = 32;

using EnumHandle = void*;

class NetProvider {
 public:
  virtual ~NetProvider() = default;
  virtual uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                            EnumHandle* handle) = 0;
  // Reads up to *count entries into buffer (NetResource records first, their texts after them).
  virtual uint32_t EnumResource(EnumHandle handle, uint32_t* count, void* buffer, uint32_t* bufferSize) = 0;
  virtual uint32_t CloseEnum(EnumHandle handle) = 0;
};

// Appends the names of the computers below container (null: the root of the network) to list,
// depth-first, in the order met, duplicates kept.
void EnumNetServers(NetProvider& provider, const NetResource* container, std::vector<std::string>& list,
                    int depth = 0);

// Every name followed by CR LF; "" for an empty list.
std::string JoinNetServers(const std::vector<std::string>& list);

}  // namespace netservers
