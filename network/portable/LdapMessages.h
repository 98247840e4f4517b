// LDAPv3 protocol messages (RFC 4511) that the directory queries exchange: bind, search and unbind
// requests out; bind responses, search entries and search results in. Also the two escapings that texts
// from scripts need before they go into a filter (RFC 4515) or a distinguished name (RFC 4514).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ldap {

enum class Scope : int32_t { kBaseObject = 0, kSingleLevel = 1, kWholeSubtree = 2 };
enum class Deref : int32_t { kNever = 0, kInSearching = 1, kFindingBaseObject = 2, kAlways = 3 };

struct SearchRequest {
  std::string base;
  Scope scope = Scope::kWholeSubtree;
  Deref deref = Deref::kAlways;
  int32_t sizeLimit = 0;
  int32_t timeLimit = 0;
  bool typesOnly = false;
  std::string filter;                   // string form of RFC 4515
  std::vector<std::string> attributes;  // empty: every user attribute
};

std::vector<uint8_t> BuildBindRequest(int32_t messageId, std::string_view name, std::string_view password);
// False when the filter is not in the string form; out is then left empty.
bool BuildSearchRequest(int32_t messageId, const SearchRequest& search, std::vector<uint8_t>& out);
std::vector<uint8_t> BuildUnbindRequest(int32_t messageId);

// The BER Filter of a filter in string form, with its escapes resolved. False when the text is not
// a filter (unbalanced parentheses, a bad escape, an empty attribute, nesting deeper than 64 levels).
bool EncodeFilter(std::string_view text, std::vector<uint8_t>& out);

// Largest single message accepted from a server; a longer one is treated as malformed.
constexpr size_t kMaxMessageSize = 16 * 1024 * 1024;

enum class FrameStatus { kIncomplete, kComplete, kMalformed };
// Whether the received bytes start with a whole LDAPMessage, and how long it is.
FrameStatus FrameMessage(const uint8_t* data, size_t size, size_t& messageSize);

struct Attribute {
  std::string name;
  std::vector<std::string> values;
};

struct Entry {
  std::string dn;
  std::vector<Attribute> attributes;
};

enum class MessageKind {
  kBindResponse,
  kSearchEntry,
  kSearchReference,
  kSearchDone,
  kExtendedResponse,
  kOther,
};

struct Message {
  int32_t id = 0;
  MessageKind kind = MessageKind::kOther;
  int32_t resultCode = -1;  // responses that carry an LDAPResult
  Entry entry;              // kSearchEntry
};

// Parses one whole LDAPMessage as framed by FrameMessage. False when it is not well formed, or when the
// entry it carries would hold more memory than `heldLeft` allows (null: no bound); `heldLeft` goes down by
// what the entry holds. An empty value costs a server two bytes and a decoded entry a whole string: the
// bytes of an answer alone do not bound what it takes to hold it.
bool ParseMessage(const uint8_t* data, size_t size, Message& message, size_t* heldLeft = nullptr);

// RFC 4515 assertion value: *, (, ), \ and NUL as a backslash and two hexadecimal digits.
std::string EscapeFilterValue(std::string_view value);
// RFC 4514 attribute value: a backslash before , + " \ < > ; before a leading # or blank and before a
// trailing blank; NUL as \00.
std::string EscapeDnValue(std::string_view value);

}  // namespace ldap
