#include "desktop/portable/TempSibling.h"

namespace {

std::wstring Hex8(uint32_t n) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out(8, L'0');
  for (int i = 7; i >= 0; --i, n >>= 4) out[static_cast<size_t>(i)] = kDigits[n & 0xF];
  return out;
}

}  // namespace

std::wstring FolderPart(const std::wstring& fileName) {
  const size_t cut = fileName.find_last_of(L"\\/");
  if (cut != std::wstring::npos) return fileName.substr(0, cut + 1);
  if (fileName.size() >= 2 && fileName[1] == L':') return fileName.substr(0, 2);
  return std::wstring();
}

std::wstring TempSiblingName(const std::wstring& target, uint32_t processId, uint32_t serial) {
  return FolderPart(target) + L"~v8u" + Hex8(processId) + Hex8(serial) + L".tmp";
}
