// The roaming application-data known folder.
#include "platform/known_folder.h"

#include <windows.h>

#include <shlobj.h>

namespace tellowisp::platform {
namespace {

// FOLDERID_RoamingAppData, spelled out so that no GUID library is needed at link time.
constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(kRoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder) path = std::filesystem::path(folder);
  // Released on failure too: the call may hand back a buffer either way.
  CoTaskMemFree(folder);
  return path;
}

}  // namespace tellowisp::platform
