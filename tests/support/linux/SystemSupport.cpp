// The Linux side of the tests' helpers: the settings file, files through POSIX calls, datagrams, child
// processes with fork and exec.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "binding/portable/HostText.h"
#include "tests/support/TestSupport.h"
#include "tests/support/linux/ElfImage.h"

namespace testing_support {

namespace {

std::string Narrow(const std::wstring& path) { return Utf8FromWide(path); }

std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

// A fresh folder from mkdtemp; empty when none could be made.
std::string MakeTempFolder() {
  std::string pattern = TempBase() + "/v8uzi-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The configuration folder that XDG_CONFIG_HOME names while any ScopedSetting lives, and the settings the
// file in it holds. Settings are read while the add-in loads, so the file is written at every change.
class SettingsFolder {
 public:
  static SettingsFolder& Instance() {
    static SettingsFolder folder;
    return folder;
  }
  void Enter() {
    if (users_++ > 0) return;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    oldHome_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    folder_ = MakeTempFolder();
    mkdir((folder_ + "/V8Uzi").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    values_.clear();
  }
  void Leave() {
    if (--users_ > 0) return;
    RemoveTree(folder_);
    if (oldHome_) {
      setenv("XDG_CONFIG_HOME", oldHome_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::optional<std::wstring> Get(const std::wstring& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional<std::wstring>(it->second);
  }
  void Set(const std::wstring& name, const std::wstring* value) {
    if (value != nullptr) {
      values_[name] = *value;
    } else {
      values_.erase(name);
    }
    std::ofstream file(folder_ + "/V8Uzi/settings", std::ios::binary | std::ios::trunc);
    for (const auto& [n, v] : values_) file << Utf8FromWide(n) << '=' << Utf8FromWide(v) << '\n';
  }

 private:
  int users_ = 0;
  std::string folder_;
  std::optional<std::string> oldHome_;
  std::map<std::wstring, std::wstring> values_;
};

// The command line split as the Windows side's child would see it: blanks part the arguments, double
// quotes hold blanks in, and two double quotes inside quotes stand for one.
std::vector<std::string> SplitArguments(const std::wstring& line) {
  std::vector<std::string> out;
  std::wstring current;
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const wchar_t c = line[i];
    if (c == L'"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
        current += L'"';
        ++i;
      } else {
        quoted = !quoted;
      }
      inArgument = true;
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (inArgument) out.push_back(Utf8FromWide(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) out.push_back(Utf8FromWide(current));
  return out;
}

// Moves what the pipe holds now into `out`; false once it is at its end.
bool Drain(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

ScopedSetting::ScopedSetting(const std::wstring& name, const std::wstring& value) : name_(name) {
  SettingsFolder& folder = SettingsFolder::Instance();
  folder.Enter();
  const std::optional<std::wstring> old = folder.Get(name_);
  hadValue_ = old.has_value();
  oldValue_ = old.value_or(std::wstring());
  folder.Set(name_, &value);
}

ScopedSetting::ScopedSetting(const std::wstring& name) : name_(name) {
  SettingsFolder& folder = SettingsFolder::Instance();
  folder.Enter();
  const std::optional<std::wstring> old = folder.Get(name_);
  hadValue_ = old.has_value();
  oldValue_ = old.value_or(std::wstring());
  folder.Set(name_, nullptr);
}

ScopedSetting::~ScopedSetting() {
  SettingsFolder& folder = SettingsFolder::Instance();
  folder.Set(name_, hadValue_ ? &oldValue_ : nullptr);
  folder.Leave();
}

TempDir::TempDir() : path_(WideFromUtf8(MakeTempFolder())) {}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(Narrow(path_));
}

std::wstring TempDir::Write(const std::wstring& name, const std::string& bytes) const {
  const std::wstring full = File(name);
  std::ofstream file(Narrow(full), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream file(Narrow(path), std::ios::binary);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::wstring& path) {
  struct stat info {};
  return stat(Narrow(path).c_str(), &info) == 0;
}

std::vector<std::wstring> FilesIn(const std::wstring& dir) {
  std::vector<std::wstring> names;
  DIR* d = opendir(Narrow(dir).c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(WideFromUtf8(name));
  }
  closedir(d);
  return names;
}

const wchar_t kConsoleHost[] = L"v8host";

std::wstring LibraryFile(const std::wstring& target) { return L"lib" + target + L".so"; }

std::vector<std::string> ExportedNames(host::LibraryHandle library) {
  link_map* map = nullptr;
  if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  const std::optional<ElfImage> image = ReadElfImage(map->l_name);
  return image ? image->exports : std::vector<std::string>();
}

// mallinfo2 where the C library has it (2.33 on), looked up while running: the tests load on older C
// libraries too, whose mallinfo counts in ints, enough for the heaps of a test.
size_t MemoryInUse() {
  using Info2 = struct mallinfo2 (*)();
  static const auto info2 = reinterpret_cast<Info2>(dlsym(RTLD_DEFAULT, "mallinfo2"));
  if (info2 != nullptr) {
    const struct mallinfo2 heap = info2();
    return heap.uordblks + heap.hblkhd;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const struct mallinfo heap = mallinfo();
#pragma GCC diagnostic pop
  return static_cast<size_t>(static_cast<unsigned>(heap.uordblks)) + static_cast<unsigned>(heap.hblkhd);
}

bool SendLoopbackDatagram(uint16_t port, const std::string& text) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                    static_cast<ssize_t>(text.size());
  close(s);
  return sent;
}

ProgramRun RunBuildProgram(const std::wstring& program, const std::wstring& arguments, uint32_t timeoutMs) {
  ProgramRun run;
  const std::string file = Narrow(host::ProgramFolder() + program);
  std::vector<std::string> words = SplitArguments(arguments);
  words.insert(words.begin(), file);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // Output and error into `output`; `failed` carries exec's errno back when the program did not start.
  int output[2], failed[2];
  if (pipe2(output, O_CLOEXEC) != 0) return run;
  if (pipe2(failed, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    execv(file.c_str(), argv.data());
    const int error = errno;
    (void)!write(failed[1], &error, sizeof(error));
    _exit(127);
  }
  close(output[1]);
  close(failed[1]);
  if (child < 0) {
    close(output[0]);
    close(failed[0]);
    return run;
  }
  int error = 0;
  const bool started = read(failed[0], &error, sizeof(error)) != static_cast<ssize_t>(sizeof(error));
  close(failed[0]);
  fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  bool ended = false, killed = false;
  for (;;) {
    const bool open = Drain(output[0], run.output);
    if (ended) break;  // what it wrote before it ended has been read
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ended = killed = true;
    }
    if (!ended && open) {
      pollfd wait{output[0], POLLIN, 0};
      poll(&wait, 1, 20);
    } else if (!ended) {
      usleep(20000);  // the pipe has ended before the program: wait for the program alone
    }
  }
  close(output[0]);
  if (started && !killed) {
    if (WIFEXITED(status)) run.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) run.exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return run;
}

}  // namespace testing_support
