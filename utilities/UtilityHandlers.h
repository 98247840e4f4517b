// Handlers of the utility methods, each in the unit named beside its group.
#pragma once

#include "services/MethodCall.h"

namespace handlers {
// String cipher (win/StringCipher.cpp, linux/StringCipher.cpp)
void EncryptString(MethodCall& call);
void DecryptString(MethodCall& call);
// File checksums (FileChecksums.cpp)
void FileMD5(MethodCall& call);
void FileCRC32(MethodCall& call);
// File dates (FileDates.cpp)
void FileCreateDate(MethodCall& call);
// Text files (TextFiles.cpp)
void CompareTextFiles(MethodCall& call);
void ReadTextFile(MethodCall& call);
}  // namespace handlers
