// Handlers of the V8Uzi methods, one per row of the method table. Each subsystem defines its own.
#pragma once

#include "component/MethodCall.h"

namespace handlers {
// Directory watchers
void SetThread1(MethodCall& call);
void SetThread2(MethodCall& call);
void StopThread(MethodCall& call);
// Timers and delays
void SetTimer(MethodCall& call);
void SleepTime(MethodCall& call);
bool PropertyMainTimerInterval(TV8UserObject* object, HostValue* value, bool isGet);
// Side panel
void SetPanel(MethodCall& call);
void AddLineToLeftPanel(MethodCall& call);
void ProgressPosition(MethodCall& call);
void LampColor(MethodCall& call);
void ClearPanel(MethodCall& call);
void SavePanel2File(MethodCall& call);
// Information window
void MessageFormAddLine(MethodCall& call);
void MessageFormSaveToFile(MethodCall& call);
void MessageFormShowMode(MethodCall& call);
void CreateMessageForm(MethodCall& call);
// Main window and colour commands
void MaxMain(MethodCall& call);
void Main1CHandle(MethodCall& call);
void SelectColor(MethodCall& call);
void Test(MethodCall& call);
// Identification
void IP2Name(MethodCall& call);
void Name2IP(MethodCall& call);
void LocalIP(MethodCall& call);
void NetUser(MethodCall& call);
void DesktopUser(MethodCall& call);
// Network neighbourhood
void EnumNetComp(MethodCall& call);
// Ping
void Ping(MethodCall& call);
// UDP messaging and the central base
void StartBase(MethodCall& call);
void StopBase(MethodCall& call);
void UDPSend(MethodCall& call);
void UDPCreate(MethodCall& call);
// Alert relay
void IMAPCreate(MethodCall& call);
void IMAPSendAlert(MethodCall& call);
// Directory service queries
void DomainUserInfo(MethodCall& call);
void GetDomainComputersFromOrg(MethodCall& call);
// String cipher
void EncryptString(MethodCall& call);
void DecryptString(MethodCall& call);
// File checksums
void FileMD5(MethodCall& call);
void FileCRC32(MethodCall& call);
// Text files and file dates
void FileCreateDate(MethodCall& call);
void CompareTextFiles(MethodCall& call);
void ReadTextFile(MethodCall& call);
}  // namespace handlers
