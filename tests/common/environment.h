// The environment a test gives a run of the program: the given variables, nothing else.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tw::test {

inline std::function<std::optional<std::string>(const std::string&)> EnvironmentOf(
    std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tw::test
