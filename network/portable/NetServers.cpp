#include "network/portable/NetServers.h"

#include <cstring>
#include <memory>

namespace netservers {

namespace {

// The name a computer entry contributes: its UNC remote name without the two leading backslashes, or,
// for the terminal-services client share and entries without a remote name, the comment cut the same way.
std::string ServerName(const NetResource& entry) {
  const char* text = entry.lpRemoteName;
  if (text == nullptr || std::strstr(text, "tsclient") != nullptr) text = entry.lpComment;
  if (text == nullptr) return std::string();
  const size_t length = std::strlen(text);
  return length > 2 ? std::string(text + 2, length - 2) : std::string();
}

class EnumCloser {
 public:
  EnumCloser(NetProvider& provider, EnumHandle handle) : provider_(provider), handle_(handle) {}
  ~EnumCloser() { provider_.CloseEnum(handle_); }
  EnumCloser(const EnumCloser&) = delete;
  EnumCloser& operator=(const EnumCloser&) = delete;

 private:
  NetProvider& provider_;
  EnumHandle handle_;
};

}  // namespace

void EnumNetServers(NetProvider& provider, const NetResource* container, std::vector<std::string>& list,
                    int depth) {
  if (depth > kMaxDepth) return;
  EnumHandle handle = nullptr;
  if (provider.OpenEnum(kResourceGlobalNet, kResourceTypeAny, kResourceUsageContainer, container, &handle) !=
      kNoError) {
    return;
  }
  EnumCloser closer(provider, handle);
  // 8-byte elements keep the records aligned as the provider writes them.
  std::unique_ptr<uint64_t[]> buffer(new uint64_t[kWorkBufferSize / sizeof(uint64_t)]());

  for (;;) {
    uint32_t count = 1;
    uint32_t size = kDeclaredBufferSize;
    if (provider.EnumResource(handle, &count, buffer.get(), &size) != kNoError || count == 0) break;
    // One entry was asked for; anything beyond what fits the declared size is not looked at.
    const uint32_t fits = kDeclaredBufferSize / sizeof(NetResource);
    for (uint32_t i = 0; i < count && i < fits; ++i) {
      NetResource entry;
      std::memcpy(&entry, reinterpret_cast<const unsigned char*>(buffer.get()) + i * sizeof(NetResource),
                  sizeof(entry));
      if (entry.dwDisplayType != kResourceDisplayTypeServer) {
        EnumNetServers(provider, &entry, list, depth + 1);
      } else {
        list.push_back(ServerName(entry));
      }
    }
  }
}

std::string JoinNetServers(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& name : list) {
    text += name;
    text += "\r\n";
  }
  return text;
}

}  // namespace netservers
