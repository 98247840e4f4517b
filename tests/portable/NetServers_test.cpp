#include "network/portable/NetServers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using netservers::NetResource;

constexpr uint32_t kDomain = 1;  // RESOURCEDISPLAYTYPE_DOMAIN
constexpr uint32_t kServer = netservers::kResourceDisplayTypeServer;
constexpr uint32_t kNetwork = 6;  // RESOURCEDISPLAYTYPE_NETWORK
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorBadHandle = 6;

struct Node {
  uint32_t displayType;
  const char* remote;   // null: no remote name
  const char* comment;  // null: no comment
  std::vector<Node> children;
  bool refuseOpen = false;
  int failAfter = -1;  // entries delivered before a read fails
};

Node Server(const char* remote, const char* comment = nullptr) { return Node{kServer, remote, comment, {}}; }
Node Container(uint32_t type, const char* remote, std::vector<Node> children) {
  return Node{type, remote, nullptr, std::move(children)};
}

// A provider tree kept in memory. Entries are written into the caller's buffer the way the system writes
// NETRESOURCEA records: the record first, its texts behind it. A container is recognised again by the
// provider text of its record, which holds its number.
class FakeProvider : public netservers::NetProvider {
 public:
  explicit FakeProvider(Node root, bool noNetwork = false) : root_(std::move(root)), noNetwork_(noNetwork) {
    Number(root_);
  }

  uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                    netservers::EnumHandle* handle) override {
    EXPECT_EQ(scope, netservers::kResourceGlobalNet);
    EXPECT_EQ(type, netservers::kResourceTypeAny);
    EXPECT_EQ(usage, netservers::kResourceUsageContainer);
    if (noNetwork_) return netservers::kErrorNoNetwork;
    const Node* node = &root_;
    if (container != nullptr) {
      EXPECT_NE(container->lpProvider, nullptr);
      if (container->lpProvider == nullptr) return kErrorBadHandle;
      node = byNumber_.at(std::stoi(container->lpProvider));
    }
    if (node->refuseOpen) return netservers::kErrorNoNetwork;
    const int id = ++lastHandle_;
    open_[id] = Cursor{node, 0};
    *handle = reinterpret_cast<netservers::EnumHandle>(static_cast<intptr_t>(id));
    ++opened;
    return netservers::kNoError;
  }

  uint32_t EnumResource(netservers::EnumHandle handle, uint32_t* count, void* buffer,
                        uint32_t* bufferSize) override {
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(*bufferSize, netservers::kDeclaredBufferSize);
    auto it = open_.find(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
    if (it == open_.end()) return kErrorBadHandle;
    Cursor& cursor = it->second;
    if (cursor.node->failAfter == static_cast<int>(cursor.next)) return netservers::kErrorNoNetwork;
    if (cursor.next == cursor.node->children.size()) {
      *count = 0;
      return netservers::kErrorNoMoreItems;
    }
    const Node& child = cursor.node->children[cursor.next];
    const std::string provider = std::to_string(numberOf_.at(&child));
    size_t needed = sizeof(NetResource) + provider.size() + 1;
    if (child.remote) needed += std::strlen(child.remote) + 1;
    if (child.comment) needed += std::strlen(child.comment) + 1;
    if (needed > *bufferSize) {
      *bufferSize = static_cast<uint32_t>(needed);
      return kErrorMoreData;
    }
    ++cursor.next;
    char* text = static_cast<char*>(buffer) + sizeof(NetResource);
    auto put = [&text](const char* s) -> char* {
      if (s == nullptr) return nullptr;
      char* at = text;
      std::strcpy(text, s);
      text += std::strlen(s) + 1;
      return at;
    };
    NetResource record{};
    record.dwScope = netservers::kResourceGlobalNet;
    record.dwDisplayType = child.displayType;
    record.lpRemoteName = put(child.remote);
    record.lpComment = put(child.comment);
    record.lpProvider = put(provider.c_str());
    std::memcpy(buffer, &record, sizeof(record));
    *count = 1;
    return netservers::kNoError;
  }

  uint32_t CloseEnum(netservers::EnumHandle handle) override {
    EXPECT_EQ(open_.erase(static_cast<int>(reinterpret_cast<intptr_t>(handle))), 1u) << "closed twice";
    return netservers::kNoError;
  }

  size_t StillOpen() const { return open_.size(); }
  int opened = 0;

 private:
  struct Cursor {
    const Node* node;
    size_t next;
  };

  void Number(const Node& node) {
    const int n = static_cast<int>(byNumber_.size());
    byNumber_[n] = &node;
    numberOf_[&node] = n;
    for (const Node& child : node.children) Number(child);
  }

  Node root_;
  bool noNetwork_;
  std::map<int, const Node*> byNumber_;
  std::map<const Node*, int> numberOf_;
  std::map<int, Cursor> open_;
  int lastHandle_ = 0;
};

std::vector<std::string> Walk(FakeProvider& provider) {
  std::vector<std::string> list;
  netservers::EnumNetServers(provider, nullptr, list);
  EXPECT_EQ(provider.StillOpen(), 0u) << "an enumeration was left open";
  return list;
}

using Names = std::vector<std::string>;

TEST(NetServers, WalksNestedContainersDepthFirstKeepingDuplicates) {
  FakeProvider provider(Container(
      0, nullptr,
      {
          Container(kNetwork, "Microsoft Windows Network",
                    {
                        Container(kDomain, "WORKGROUP", {Server("\\\\PC-01"), Server("\\\\PC-02")}),
                        Server("\\\\LONE"),
                        Container(kDomain, "OFFICE", {Server("\\\\PC-03"), Server("\\\\PC-01")}),
                    }),
          Container(kNetwork, "Web Client Network", {}),
          Container(kNetwork, "Microsoft Terminal Services",
                    {
                        Container(kDomain, "TSCLIENT-DOMAIN", {Server("\\\\tsclient", "\\\\HOME-PC")}),
                    }),
      }));
  const Names list = Walk(provider);
  EXPECT_EQ(list, (Names{"PC-01", "PC-02", "LONE", "PC-03", "PC-01", "HOME-PC"}));
  EXPECT_EQ(netservers::JoinNetServers(list), "PC-01\r\nPC-02\r\nLONE\r\nPC-03\r\nPC-01\r\nHOME-PC\r\n");
}

TEST(NetServers, ServerEntryGivesItsNameOrItsComment) {
  struct Case {
    const char* remote;
    const char* comment;
    const char* line;
  };
  const Case cases[] = {
      {"\\\\PC-01", "office printer", "PC-01"},
      {"\\\\tsclient", "\\\\HOME-PC", "HOME-PC"},   // the terminal-services client: its comment
      {"\\\\tsclient", nullptr, ""},                // ... without a comment: an empty line
      {"\\\\my-tsclient-box", "\\\\REAL", "REAL"},  // the text anywhere in the name
      {"\\\\TSCLIENT", "\\\\REAL", "TSCLIENT"},     // compared case-sensitively
      {nullptr, "\\\\NO-REMOTE", "NO-REMOTE"},      // no remote name: the comment
      {nullptr, nullptr, ""},
      {"\\\\", nullptr, ""},  // two characters or fewer
      {"\\\\A", nullptr, "A"},
      {"\\\\tsclient", "ab", ""},
  };
  for (const Case& c : cases) {
    FakeProvider provider(Container(0, nullptr, {Server(c.remote, c.comment)}));
    EXPECT_EQ(Walk(provider), Names{c.line})
        << (c.remote ? c.remote : "(none)") << " / " << (c.comment ? c.comment : "(none)");
  }
}

TEST(NetServers, NoNetworkGivesNothing) {
  FakeProvider provider(Container(0, nullptr, {Server("\\\\PC-01")}), /*noNetwork=*/true);
  const Names list = Walk(provider);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(netservers::JoinNetServers(list), "");
  EXPECT_EQ(provider.opened, 0);
}

TEST(NetServers, FailuresEndOnlyTheContainerConcerned) {
  Node refusing = Container(kDomain, "REFUSES", {Server("\\\\HIDDEN")});
  refusing.refuseOpen = true;
  Node breaking = Container(kDomain, "BREAKS", {Server("\\\\B-1"), Server("\\\\B-2"), Server("\\\\B-3")});
  breaking.failAfter = 2;
  Node oversized = Container(kDomain, "BIG", {Server("\\\\BIG-1"), Server("\\\\BIG-2")});
  const std::string longComment(2000, 'c');
  oversized.children[1].comment = longComment.c_str();  // does not fit the declared buffer
  FakeProvider provider(Container(0, nullptr,
                                  {
                                      Server("\\\\FIRST"),
                                      refusing,
                                      breaking,
                                      oversized,
                                      Server("\\\\LAST"),
                                  }));
  EXPECT_EQ(Walk(provider), (Names{"FIRST", "B-1", "B-2", "BIG-1", "LAST"}));
}

// A provider whose every container holds another container, without end.
class EndlessProvider : public netservers::NetProvider {
 public:
  uint32_t OpenEnum(uint32_t, uint32_t, uint32_t, const NetResource*,
                    netservers::EnumHandle* handle) override {
    given_.push_back(false);
    *handle = reinterpret_cast<netservers::EnumHandle>(static_cast<intptr_t>(given_.size()));
    ++open;
    return netservers::kNoError;
  }
  uint32_t EnumResource(netservers::EnumHandle handle, uint32_t* count, void* buffer, uint32_t*) override {
    const size_t index = static_cast<size_t>(reinterpret_cast<intptr_t>(handle)) - 1;
    if (given_[index]) return netservers::kErrorNoMoreItems;
    given_[index] = true;
    NetResource record{};
    record.dwDisplayType = kDomain;
    std::memcpy(buffer, &record, sizeof(record));
    *count = 1;
    return netservers::kNoError;
  }
  uint32_t CloseEnum(netservers::EnumHandle) override {
    --open;
    return netservers::kNoError;
  }
  size_t Opened() const { return given_.size(); }
  int open = 0;

 private:
  std::vector<bool> given_;
};

TEST(NetServers, EndlessNestingStopsAtTheDepthLimit) {
  EndlessProvider provider;
  std::vector<std::string> list;
  netservers::EnumNetServers(provider, nullptr, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(provider.open, 0);
  EXPECT_EQ(provider.Opened(), static_cast<size_t>(netservers::kMaxDepth) + 1);
}

}  // namespace
