// The names a shared library exports, as `nm -D --defined-only` lists them.
#pragma once

#include <cstdio>
#include <set>
#include <string>

// Empty if nm could not be run.
inline std::set<std::string> DefinedDynamicSymbols(const char* path) {
  const std::string command =
      std::string("nm -D --defined-only '") + path + "'";
  std::set<std::string> names;
  FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) {
      names.insert(name);
    }
  }
  if (pclose(nm) != 0) names.clear();
  return names;
}
