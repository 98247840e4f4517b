// v8host: runs a script of add-in calls through the emulated platform, one statement a line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/console/ScriptLine.h"

namespace {

void Print(const std::wstring& text) {
  std::string bytes = host::Utf8(text) + "\n";
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::wstring Quote(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'"') out += L'"';
    out += c;
  }
  return out + L"\"";
}

std::wstring DescribeDefault(const std::optional<host::Result>& d) {
  if (!d) return L"-";
  return d->Describe().substr(2);
}

// What the emulated host does not keep for itself: the extension name and the property's access flags.
std::wstring ExtensionName(host::EmulatedHost& h) {
  v8abi::Iface ext = h.LanguageExtender();
  v8abi::WChar* name = nullptr;
  h.Ext().RegisterExtensionAs(ext, &name);
  std::wstring text = name != nullptr ? name : L"";
  if (name != nullptr) h.Memory().Free(name);
  return text;
}


void Describe(host::EmulatedHost& h) {
  auto classNames = reinterpret_cast<v8abi::GetClassNamesFn>(GetProcAddress(h.Library(), "GetClassNames"));
  Print(L"classes " + std::wstring(classNames != nullptr ? classNames() : L"") + L" extension " +
        ExtensionName(h));
  for (const host::MethodInfo& m : h.Methods()) {
    std::wstring line = std::to_wstring(m.index) + L" " + m.english + L" / " + m.local + L" (" +
                        std::to_wstring(m.params) + L")";
    for (int32_t p = 0; p < m.params; ++p) {
      line += (p == 0 ? L" defaults: " : L", ") + DescribeDefault(m.defaults[static_cast<size_t>(p)]);
    }
    Print(line + (m.hasRetVal ? L"; returns a value" : L"; returns nothing"));
  }
  int32_t i = 0;
  for (const auto& [english, local] : h.Properties()) {
    v8abi::Iface ext = h.LanguageExtender();
    std::wstring access = std::wstring(h.Ext().IsPropReadable(ext, i) ? L" readable" : L"") +
                          (h.Ext().IsPropWritable(ext, i) ? L" writable" : L"");
    Print(L"property " + std::to_wstring(i) + L" " + english + L" / " + local + access);
    ++i;
  }
}

int Usage() {
  Print(L"usage: v8host [--dll PATH] [--describe] [SCRIPT]   (no SCRIPT: standard input)");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);  // UTF-8 lines ending in LF, as on the Linux side of Wine
  host::EmulatedHost::Options options;
  bool describe = false;
  std::wstring scriptPath;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--dll" && i + 1 < argc) {
      options.dllPath = argv[++i];
    } else if (a == L"--describe") {
      describe = true;
    } else if (a == L"--help" || a == L"-h") {
      return Usage();
    } else if (scriptPath.empty() && a.rfind(L"--", 0) != 0) {
      scriptPath = a;
    } else {
      return Usage();
    }
  }
  if (options.dllPath == L"V8Uzi.dll") {
    // Beside v8host.exe, whatever the current directory.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    options.dllPath = dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"V8Uzi.dll";
  }

  try {
    host::EmulatedHost h(options);
    // Each event is printed as it arrives and not kept: a script may pump for hours.
    h.HostConnection().KeepDelivered(false);
    h.HostConnection().onDelivered = [](const host::Event& e) {
      Print(L"event " + e.source + L" " + e.name + L" " + Quote(e.data));
    };
    if (describe) {
      Describe(h);
      if (scriptPath.empty()) return 0;
    }
    std::istream* in = &std::cin;
    std::ifstream file;
    if (!scriptPath.empty()) {
      file.open(host::Utf8(scriptPath).c_str(), std::ios::binary);
      if (!file) {
        Print(L"v8host: cannot open " + scriptPath);
        return 2;
      }
      in = &file;
    }
    std::string raw;
    int lineNo = 0;
    while (std::getline(*in, raw)) {
      ++lineNo;
      if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
      std::wstring line = host::FromUtf8(raw);
      try {
        Statement st = ParseStatement(line);
        switch (st.kind) {
          case Statement::Nothing:
            break;
          case Statement::Pump:
            h.Pump(st.milliseconds);
            break;
          case Statement::Call: {
            host::Result r = h.Call(st.name, st.args);
            Print(st.name + L" " + r.Describe());
            break;
          }
          case Statement::GetProperty: {
            host::Result r = h.GetProperty(st.name);
            Print(st.name + L" " + r.Describe());
            break;
          }
          case Statement::SetProperty:
            h.SetProperty(st.name, st.args[0]);
            break;
        }
        h.Pump(0);
      } catch (const host::ScriptError& e) {
        Print(L"line " + std::to_wstring(lineNo) + L": " + host::FromUtf8(e.what()) + L": " + line);
        return 1;
      }
    }
  } catch (const host::ScriptError& e) {
    Print(L"v8host: " + host::FromUtf8(e.what()));
    return 2;
  }
  return 0;
}
