// Placeholders until the utility methods are ported.
#include "utilities/FileDates.h"
#include "utilities/UtilityHandlers.h"

void LoadDateFormats() {}

namespace handlers {
void EncryptString(MethodCall& call) { call.ReturnText(""); }
void DecryptString(MethodCall& call) { call.ReturnText(""); }
void FileMD5(MethodCall& call) { call.ReturnText(""); }
void FileCRC32(MethodCall& call) { call.ReturnText(""); }
void FileCreateDate(MethodCall& call) { call.ReturnText(""); }
void CompareTextFiles(MethodCall& call) { call.ReturnBool(false); }
void ReadTextFile(MethodCall& call) { call.ReturnText(""); }
}  // namespace handlers
