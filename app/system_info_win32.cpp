#include <windows.h>

#include <ctime>

#include "app/system_info.h"

namespace cartdump {

std::string host_system_text() {
  // RtlGetVersion tells the version as it is, where GetVersionEx answers for the program's manifest;
  // both are ntdll's, looked up so that nothing is imported for them.
  struct Version {
    ULONG size, major, minor, build, platform;
    WCHAR service_pack[128];
  };
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  std::string text = "Windows";
  if (ntdll != nullptr) {
    using GetVersion = LONG(WINAPI*)(Version*);
    Version version{};
    version.size = sizeof version;
    const auto get_version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version != nullptr && get_version(&version) == 0) {
      text += " " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.build);
    }
    using WineVersion = const char*(CDECL*)();
    const auto wine_version =
        reinterpret_cast<WineVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
    if (wine_version != nullptr) text += std::string(", under Wine ") + wine_version();
  }
  return text;
}

std::string local_time_text(std::time_t when) {
  std::tm local{};
  if (::localtime_s(&local, &when) != 0) return "unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The local time read as if it were UTC, less the moment: the offset east of UTC.
  std::tm copy = local;
  const long offset = static_cast<long>(::_mkgmtime(&copy) - when);
  return text + utc_offset_text(offset);
}

}  // namespace cartdump
