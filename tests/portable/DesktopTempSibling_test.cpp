#include <gtest/gtest.h>

#include <string>

#include "desktop/portable/TempSibling.h"

namespace {

TEST(DesktopTempSibling, StaysInTheTargetsFolder) {
  const struct {
    std::wstring target, folder;
  } cases[] = {
      {L"C:\\data\\out.txt", L"C:\\data\\"},
      {L"C:/data/out.txt", L"C:/data/"},
      {L"out.txt", L""},
      {L"C:out.txt", L"C:"},
      {L"\\\\server\\share\\out.txt", L"\\\\server\\share\\"},
      {L"C:\\data\\out.txt:stream", L"C:\\data\\"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPart(c.target), c.folder);
    EXPECT_EQ(TempSiblingName(c.target, 0x1A2B, 7), c.folder + L"~v8u00001a2b00000007.tmp");
  }
}

TEST(DesktopTempSibling, NamesDifferBySerialAndProcess) {
  const std::wstring target = L"C:\\a\\b.txt";
  EXPECT_NE(TempSiblingName(target, 1, 1), TempSiblingName(target, 1, 2));
  EXPECT_NE(TempSiblingName(target, 1, 1), TempSiblingName(target, 2, 1));
  EXPECT_EQ(TempSiblingName(target, 0xFFFFFFFF, 0xFFFFFFFF), L"C:\\a\\~v8uffffffffffffffff.tmp");
}

}  // namespace
