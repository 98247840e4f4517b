// Where and under whom the host runs, on Linux: the local address, the name of an address, the account of
// the host process and the user at the graphical desktop.
#include "network/Identification.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "network/linux/HostEntry.h"

std::string LocalIPAddress() {
  char name[128] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  const std::vector<in_addr> addresses = ListedAddresses(name);
  if (addresses.empty()) return std::string();
  char dotted[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &addresses.front(), dotted, sizeof(dotted)) != nullptr ? dotted : std::string();
}

// The text is read as inet_addr reads it, with no check of our own, as on Windows: a text that is no
// address becomes 255.255.255.255, which normally has no name.
std::string IPToHostName(const std::string& address) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = inet_addr(address.c_str());
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof(peer), name, sizeof(name), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return std::string();
  }
  return name;
}

namespace {

// The name of an account in the user database, or "" when it has none.
std::string UserName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return std::string();
  }
  return found->pw_name;
}

// logind's record of one session: lines "KEY=value".
struct SessionRecord {
  std::string id, user, type, sessionClass;
  bool active = false;
  uid_t uid = 0;
  bool hasUid = false;
};

bool ReadSessionRecord(const std::string& dir, const std::string& id, SessionRecord& record) {
  std::ifstream file(dir + "/" + id);
  if (!file) return false;
  record.id = id;
  std::string line;
  while (std::getline(file, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "USER") record.user = value;
    if (key == "TYPE") record.type = value;
    if (key == "CLASS") record.sessionClass = value;
    if (key == "ACTIVE") record.active = value == "1";
    if (key == "UID") {
      char* end = nullptr;
      const unsigned long uid = std::strtoul(value.c_str(), &end, 10);
      record.hasUid = !value.empty() && *end == '\0';
      record.uid = static_cast<uid_t>(uid);
    }
  }
  return true;
}

// Session numbers in their order; names that are no numbers ("c1", made outside a login) after them.
bool SessionBefore(const std::string& a, const std::string& b) {
  const bool numberA = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
  const bool numberB = !b.empty() && b.find_first_not_of("0123456789") == std::string::npos;
  if (numberA != numberB) return numberA;
  if (numberA && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

constexpr const char* kSessionRecords = "/run/systemd/sessions";
constexpr const char* kDisplaySockets = "/tmp/.X11-unix";

// The user of logind's graphical session: of the user sessions on a display server (x11, wayland, mir),
// the active one, else the lowest-numbered; "" when there is none.
std::string GraphicalSessionUser() {
  DIR* dir = opendir(kSessionRecords);
  if (dir == nullptr) return std::string();
  std::vector<std::string> ids;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != ".." && name.find('.') == std::string::npos) ids.push_back(name);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end(), SessionBefore);
  std::vector<SessionRecord> graphical;
  for (const std::string& id : ids) {
    SessionRecord record;
    if (!ReadSessionRecord(kSessionRecords, id, record)) continue;
    if (record.sessionClass != "user") continue;
    if (record.type != "x11" && record.type != "wayland" && record.type != "mir") continue;
    if (record.user.empty() && record.hasUid) record.user = UserName(record.uid);
    if (record.user.empty()) continue;
    graphical.push_back(record);
  }
  for (const SessionRecord& record : graphical) {
    if (record.active) return record.user;
  }
  return graphical.empty() ? std::string() : graphical.front().user;
}

// The owner of the lowest-numbered X display among :0 to :10 whose socket root does not own: a display
// manager's server runs as root, which says nothing about who sits at it.
std::string DisplayOwner() {
  for (int display = 0; display <= 10; ++display) {
    const std::string path = std::string(kDisplaySockets) + "/X" + std::to_string(display);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid == 0) continue;
    std::string user = UserName(info.st_uid);
    if (!user.empty()) return user;
  }
  return std::string();
}

}  // namespace

// The account the process acts as (its effective user), as GetUserName gives the account of the
// calling thread's security context.
std::string AccountName() { return UserName(geteuid()); }

// The user at the graphical desktop, looked for the way the Windows build walks its sessions 0 to 10 for
// the first occupied one: logind's graphical session first (the active one, else the lowest-numbered), then
// the owner of the first X display that a user owns; "" when neither shows a user. Text consoles and
// remote shells are no desktop.
std::string DesktopSessionUser() {
  const std::string user = GraphicalSessionUser();
  return user.empty() ? DisplayOwner() : user;
}
