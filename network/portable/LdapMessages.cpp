#include "network/portable/LdapMessages.h"

#include "binding/portable/HexDigit.h"
#include "network/portable/Ber.h"

namespace ldap {

namespace {

// Protocol operation tags of RFC 4511.
constexpr uint8_t kBindRequest = ber::kApplication | ber::kConstructed | 0;
constexpr uint8_t kBindResponse = ber::kApplication | ber::kConstructed | 1;
constexpr uint8_t kUnbindRequest = ber::kApplication | 2;
constexpr uint8_t kSearchRequest = ber::kApplication | ber::kConstructed | 3;
constexpr uint8_t kSearchResultEntry = ber::kApplication | ber::kConstructed | 4;
constexpr uint8_t kSearchResultDone = ber::kApplication | ber::kConstructed | 5;
constexpr uint8_t kSearchResultReference = ber::kApplication | ber::kConstructed | 19;
constexpr uint8_t kExtendedResponse = ber::kApplication | ber::kConstructed | 24;
constexpr uint8_t kSimpleAuthentication = ber::kContext | 0;

// Filter choices.
constexpr uint8_t kAnd = ber::kContext | ber::kConstructed | 0;
constexpr uint8_t kOr = ber::kContext | ber::kConstructed | 1;
constexpr uint8_t kNot = ber::kContext | ber::kConstructed | 2;
constexpr uint8_t kEqualityMatch = ber::kContext | ber::kConstructed | 3;
constexpr uint8_t kSubstrings = ber::kContext | ber::kConstructed | 4;
constexpr uint8_t kGreaterOrEqual = ber::kContext | ber::kConstructed | 5;
constexpr uint8_t kLessOrEqual = ber::kContext | ber::kConstructed | 6;
constexpr uint8_t kPresent = ber::kContext | 7;
constexpr uint8_t kApproxMatch = ber::kContext | ber::kConstructed | 8;
constexpr uint8_t kExtensibleMatch = ber::kContext | ber::kConstructed | 9;
constexpr uint8_t kSubstringInitial = ber::kContext | 0;
constexpr uint8_t kSubstringAny = ber::kContext | 1;
constexpr uint8_t kSubstringFinal = ber::kContext | 2;
constexpr uint8_t kMatchingRule = ber::kContext | 1;
constexpr uint8_t kMatchType = ber::kContext | 2;
constexpr uint8_t kMatchValue = ber::kContext | 3;
constexpr uint8_t kDnAttributes = ber::kContext | 4;

constexpr int kMaxFilterDepth = 64;

bool IsAttributeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ';';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Recursive-descent reader of the RFC 4515 grammar that writes the BER Filter as it goes.
class FilterParser {
 public:
  FilterParser(std::string_view text, ber::Writer& out) : text_(text), out_(out) {}

  bool Parse() {
    if (!text_.empty() && text_.front() != '(') {
      // A bare item, as command-line tools accept it: read as if it were parenthesised.
      if (!Item()) return false;
      return pos_ == text_.size();
    }
    if (!Filter(0)) return false;
    return pos_ == text_.size();
  }

 private:
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Accept(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  bool Filter(int depth) {
    if (depth >= kMaxFilterDepth || !Accept("(")) return false;
    if (!Component(depth)) return false;
    return Accept(")");
  }

  bool Component(int depth) {
    if (Accept("&")) return List(kAnd, depth);
    if (Accept("|")) return List(kOr, depth);
    if (Accept("!")) {
      const size_t mark = out_.Begin(kNot);
      if (!Filter(depth + 1)) return false;
      out_.End(mark);
      return true;
    }
    return Item();
  }

  bool List(uint8_t tag, int depth) {
    const size_t mark = out_.Begin(tag);
    if (!Peek('(')) return false;
    while (Peek('(')) {
      if (!Filter(depth + 1)) return false;
    }
    out_.End(mark);
    return true;
  }

  std::string_view Token() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsAttributeChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // An assertion value up to the closing parenthesis, its escapes resolved. With pieces, every unescaped
  // asterisk starts a new piece; without, an asterisk is an error.
  bool Value(std::vector<std::string>* pieces, std::string* single) {
    std::string current;
    while (pos_ < text_.size() && text_[pos_] != ')') {
      const char c = text_[pos_];
      if (c == '(' || c == '\0') return false;
      if (c == '*') {
        if (pieces == nullptr) return false;
        pieces->push_back(std::move(current));
        current.clear();
        ++pos_;
        continue;
      }
      if (c == '\\') {
        if (text_.size() - pos_ < 3) return false;
        const int high = HexDigitValue(text_[pos_ + 1]);
        const int low = HexDigitValue(text_[pos_ + 2]);
        if (high < 0 || low < 0) return false;
        current.push_back(static_cast<char>(high * 16 + low));
        pos_ += 3;
        continue;
      }
      current.push_back(c);
      ++pos_;
    }
    if (pieces != nullptr) {
      pieces->push_back(std::move(current));
    } else {
      *single = std::move(current);
    }
    return true;
  }

  bool Assertion(uint8_t tag, std::string_view attribute) {
    std::string value;
    if (!Value(nullptr, &value)) return false;
    const size_t mark = out_.Begin(tag);
    out_.OctetString(attribute);
    out_.OctetString(value);
    out_.End(mark);
    return true;
  }

  bool Item() {
    const std::string_view attribute = Token();
    if (Peek(':')) return Extensible(attribute);
    if (attribute.empty()) return false;
    if (Accept("~=")) return Assertion(kApproxMatch, attribute);
    if (Accept(">=")) return Assertion(kGreaterOrEqual, attribute);
    if (Accept("<=")) return Assertion(kLessOrEqual, attribute);
    if (!Accept("=")) return false;

    std::vector<std::string> pieces;
    if (!Value(&pieces, nullptr)) return false;
    if (pieces.size() == 1) {
      const size_t mark = out_.Begin(kEqualityMatch);
      out_.OctetString(attribute);
      out_.OctetString(pieces[0]);
      out_.End(mark);
      return true;
    }
    if (pieces.size() == 2 && pieces[0].empty() && pieces[1].empty()) {
      out_.OctetString(attribute, kPresent);
      return true;
    }
    const size_t mark = out_.Begin(kSubstrings);
    out_.OctetString(attribute);
    const size_t list = out_.Begin(ber::kSequence);
    bool any = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;  // "**" and an empty start or end add nothing
      const uint8_t tag = i == 0                   ? kSubstringInitial
                          : i + 1 == pieces.size() ? kSubstringFinal
                                                   : kSubstringAny;
      out_.OctetString(pieces[i], tag);
      any = true;
    }
    if (!any) return false;
    out_.End(list);
    out_.End(mark);
    return true;
  }

  bool Extensible(std::string_view attribute) {
    bool dnAttributes = false;
    std::string_view rule;
    const std::string_view rest = text_.substr(pos_);
    if (StartsWithNoCase(rest, ":dn") && rest.size() > 3 && rest[3] == ':') {
      dnAttributes = true;
      pos_ += 3;
    }
    const bool ruleFollows = Peek(':') && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '=');
    if (ruleFollows) {
      ++pos_;
      rule = Token();
      if (rule.empty()) return false;
    }
    if (!Accept(":=")) return false;
    if (attribute.empty() && rule.empty()) return false;
    std::string value;
    if (!Value(nullptr, &value)) return false;
    const size_t mark = out_.Begin(kExtensibleMatch);
    if (!rule.empty()) out_.OctetString(rule, kMatchingRule);
    if (!attribute.empty()) out_.OctetString(attribute, kMatchType);
    out_.OctetString(value, kMatchValue);
    if (dnAttributes) out_.Boolean(true, kDnAttributes);
    out_.End(mark);
    return true;
  }

  std::string_view text_;
  ber::Writer& out_;
  size_t pos_ = 0;
};

bool ReadResultCode(ber::Reader& op, int32_t& code) {
  int64_t value = 0;
  if (!op.ReadInteger(ber::kEnumerated, value) || value < 0 || value > INT32_MAX) return false;
  code = static_cast<int32_t>(value);
  return true;
}

// What decoded entries may still hold, counted before each allocation is made.
class HeldBudget {
 public:
  explicit HeldBudget(size_t* left) : left_(left) {}
  bool Take(size_t bytes) {
    if (left_ == nullptr) return true;
    if (bytes > *left_) return false;
    *left_ -= bytes;
    return true;
  }
  // A string's own block; the short texts kept inside the string itself take none.
  bool TakeText(size_t size) { return size <= kInPlace || Take(size + 1); }

 private:
  static const size_t kInPlace;
  size_t* left_;
};

const size_t HeldBudget::kInPlace = std::string().capacity();

// The elements of a SET or SEQUENCE, so that its vector is made at its size once.
size_t CountElements(ber::Reader reader) {
  size_t n = 0;
  ber::Element element;
  while (!reader.AtEnd() && reader.Next(element)) ++n;
  return n;
}

bool ReadText(ber::Reader& reader, HeldBudget& budget, std::string& text) {
  ber::Element element;
  if (!reader.Read(ber::kOctetString, element) || !budget.TakeText(element.size)) return false;
  text = std::string(reinterpret_cast<const char*>(element.data), element.size);  // made at its size
  return true;
}

bool ReadEntry(ber::Reader& op, Entry& entry, HeldBudget& budget) {
  ber::Reader list;
  if (!ReadText(op, budget, entry.dn) || !op.Enter(ber::kSequence, list)) return false;
  const size_t attributes = CountElements(list);
  if (!budget.Take(attributes * sizeof(Attribute))) return false;
  entry.attributes.reserve(attributes);
  while (!list.AtEnd()) {
    ber::Reader partial;
    ber::Reader values;
    Attribute attribute;
    if (!list.Enter(ber::kSequence, partial) || !ReadText(partial, budget, attribute.name) ||
        !partial.Enter(ber::kSet, values)) {
      return false;
    }
    const size_t count = CountElements(values);
    if (!budget.Take(count * sizeof(std::string))) return false;
    attribute.values.reserve(count);
    while (!values.AtEnd()) {
      std::string value;
      if (!ReadText(values, budget, value)) return false;
      attribute.values.push_back(std::move(value));
    }
    entry.attributes.push_back(std::move(attribute));
  }
  return true;
}

const char kHex[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, unsigned char c) {
  out.push_back('\\');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

}  // namespace

std::vector<uint8_t> BuildBindRequest(int32_t messageId, std::string_view name, std::string_view password) {
  ber::Writer w;
  const size_t message = w.Begin(ber::kSequence);
  w.Integer(messageId);
  const size_t op = w.Begin(kBindRequest);
  w.Integer(3);
  w.OctetString(name);
  w.OctetString(password, kSimpleAuthentication);
  w.End(op);
  w.End(message);
  return w.Take();
}

bool BuildSearchRequest(int32_t messageId, const SearchRequest& search, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> filter;
  if (!EncodeFilter(search.filter, filter)) return false;
  ber::Writer w;
  const size_t message = w.Begin(ber::kSequence);
  w.Integer(messageId);
  const size_t op = w.Begin(kSearchRequest);
  w.OctetString(search.base);
  w.Enumerated(static_cast<int32_t>(search.scope));
  w.Enumerated(static_cast<int32_t>(search.deref));
  w.Integer(search.sizeLimit);
  w.Integer(search.timeLimit);
  w.Boolean(search.typesOnly);
  w.Raw(filter);
  const size_t attributes = w.Begin(ber::kSequence);
  for (const std::string& name : search.attributes) w.OctetString(name);
  w.End(attributes);
  w.End(op);
  w.End(message);
  out = w.Take();
  return true;
}

std::vector<uint8_t> BuildUnbindRequest(int32_t messageId) {
  ber::Writer w;
  const size_t message = w.Begin(ber::kSequence);
  w.Integer(messageId);
  w.Null(kUnbindRequest);
  w.End(message);
  return w.Take();
}

bool EncodeFilter(std::string_view text, std::vector<uint8_t>& out) {
  ber::Writer w;
  FilterParser parser(text, w);
  if (!parser.Parse()) {
    out.clear();
    return false;
  }
  out = w.Take();
  return true;
}

FrameStatus FrameMessage(const uint8_t* data, size_t size, size_t& messageSize) {
  if (size == 0) return FrameStatus::kIncomplete;
  if (data[0] != ber::kSequence) return FrameStatus::kMalformed;
  uint8_t tag = 0;
  size_t header = 0;
  size_t content = 0;
  switch (ber::ReadHeader(data, size, kMaxMessageSize, tag, header, content)) {
    case ber::HeaderStatus::kMalformed:
      return FrameStatus::kMalformed;
    case ber::HeaderStatus::kIncomplete:
      return FrameStatus::kIncomplete;
    case ber::HeaderStatus::kOk:
      break;
  }
  messageSize = header + content;
  return FrameStatus::kComplete;
}

bool ParseMessage(const uint8_t* data, size_t size, Message& message, size_t* heldLeft) {
  ber::Reader outer(data, size);
  ber::Reader body;
  if (!outer.Enter(ber::kSequence, body) || !outer.AtEnd()) return false;
  int64_t id = 0;
  if (!body.ReadInteger(ber::kInteger, id) || id < 0 || id > INT32_MAX) return false;
  message = Message();
  message.id = static_cast<int32_t>(id);
  ber::Element op;
  if (!body.Next(op)) return false;
  ber::Reader content(op);
  switch (op.tag) {
    case kBindResponse:
      message.kind = MessageKind::kBindResponse;
      return ReadResultCode(content, message.resultCode);
    case kSearchResultEntry:
      message.kind = MessageKind::kSearchEntry;
      {
        HeldBudget budget(heldLeft);
        return budget.Take(sizeof(Entry)) && ReadEntry(content, message.entry, budget);
      }
    case kSearchResultDone:
      message.kind = MessageKind::kSearchDone;
      return ReadResultCode(content, message.resultCode);
    case kSearchResultReference:
      message.kind = MessageKind::kSearchReference;
      return true;
    case kExtendedResponse:
      message.kind = MessageKind::kExtendedResponse;
      return ReadResultCode(content, message.resultCode);
    default:
      message.kind = MessageKind::kOther;
      return true;
  }
}

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      AppendHexEscape(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeDnValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\0') {
      AppendHexEscape(out, 0);
      continue;
    }
    const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';';
    const bool leading = i == 0 && (c == '#' || c == ' ');
    const bool trailing = i + 1 == value.size() && c == ' ';
    if (special || leading || trailing) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace ldap
