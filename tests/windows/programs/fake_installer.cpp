// Stands in for a downloaded installer: leaves a mark in the temporary folder and ends.
#include <windows.h>

#include <filesystem>
#include <fstream>

int main() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::ofstream(std::filesystem::path(temp) / "tellowisp-installer-ran.txt") << "ran";
  return 0;
}
