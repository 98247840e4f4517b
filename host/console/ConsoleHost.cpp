// v8host: runs a script of add-in calls through the emulated platform, one statement a line. The
// systems' entry points (main.cpp, linux/main.cpp) hand their arguments here.
#include "host/console/ConsoleHost.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "binding/portable/HostText.h"
#include "host/console/ScriptLine.h"
#include "host/lib/HostSystem.h"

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
  std::wstring text = WideFromHost(name);
  if (name != nullptr) h.Memory().Free(name);
  return text;
}

void Describe(host::EmulatedHost& h, const std::wstring& libraryPath) {
  auto classNames = reinterpret_cast<v8abi::GetClassNamesFn>(h.Export("GetClassNames"));
  Print(L"classes " + (classNames != nullptr ? WideFromHost(classNames()) : std::wstring()) + L" extension " +
        ExtensionName(h));
  const std::wstring version = host::LibraryVersion(libraryPath);
  Print(L"version " + (version.empty() ? std::wstring(L"-") : version));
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

int RunConsoleHost(const std::vector<std::wstring>& arguments) {
  host::EmulatedHost::Options options;
  bool describe = false;
  std::wstring scriptPath;
  const size_t argc = arguments.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::wstring& a = arguments[i];
    if (a == L"--dll" && i + 1 < argc) {
      options.dllPath = arguments[++i];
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
  // Beside v8host, whatever the current directory.
  if (options.dllPath == host::kAddInFile) options.dllPath = host::ProgramFolder() + host::kAddInFile;

  try {
    host::EmulatedHost h(options);
    // Each event is printed as it arrives and not kept: a script may pump for hours.
    h.HostConnection().KeepDelivered(false);
    h.HostConnection().onDelivered = [](const host::Event& e) {
      Print(L"event " + e.source + L" " + e.name + L" " + Quote(e.data));
    };
    if (describe) {
      Describe(h, options.dllPath);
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
