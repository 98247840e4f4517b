// EnumNetComp: the computers that the network providers show, through the system's provider calls.
#include <windows.h>
#include <winnetwk.h>

#include <cstddef>

#include "network/NetworkHandlers.h"
#include "network/portable/NetServers.h"

namespace {

using netservers::NetResource;

// The walk hands these records to the system as they are.
static_assert(sizeof(NetResource) == sizeof(NETRESOURCEA), "NETRESOURCEA layout");
static_assert(offsetof(NetResource, dwDisplayType) == offsetof(NETRESOURCEA, dwDisplayType), "dwDisplayType");
static_assert(offsetof(NetResource, lpRemoteName) == offsetof(NETRESOURCEA, lpRemoteName), "lpRemoteName");
static_assert(offsetof(NetResource, lpComment) == offsetof(NETRESOURCEA, lpComment), "lpComment");
static_assert(offsetof(NetResource, lpProvider) == offsetof(NETRESOURCEA, lpProvider), "lpProvider");
static_assert(RESOURCEDISPLAYTYPE_SERVER == netservers::kResourceDisplayTypeServer, "display type");
static_assert(RESOURCE_GLOBALNET == netservers::kResourceGlobalNet &&
                  RESOURCETYPE_ANY == netservers::kResourceTypeAny &&
                  RESOURCEUSAGE_CONTAINER == netservers::kResourceUsageContainer,
              "enumeration settings");
static_assert(ERROR_NO_MORE_ITEMS == netservers::kErrorNoMoreItems && NO_ERROR == netservers::kNoError,
              "results");

class SystemProvider : public netservers::NetProvider {
 public:
  uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                    netservers::EnumHandle* handle) override {
    HANDLE opened = nullptr;
    // The system only reads the container record.
    const DWORD result = WNetOpenEnumA(
        scope, type, usage, reinterpret_cast<NETRESOURCEA*>(const_cast<NetResource*>(container)), &opened);
    *handle = opened;
    return result;
  }
  uint32_t EnumResource(netservers::EnumHandle handle, uint32_t* count, void* buffer,
                        uint32_t* bufferSize) override {
    DWORD entries = *count;
    DWORD size = *bufferSize;
    const DWORD result = WNetEnumResourceA(handle, &entries, buffer, &size);
    *count = entries;
    *bufferSize = size;
    return result;
  }
  uint32_t CloseEnum(netservers::EnumHandle handle) override { return WNetCloseEnum(handle); }
};

}  // namespace

namespace handlers {

void EnumNetComp(MethodCall& call) {
  SystemProvider provider;
  std::vector<std::string> list;
  netservers::EnumNetServers(provider, nullptr, list);
  call.ReturnText(netservers::JoinNetServers(list));
}

}  // namespace handlers
