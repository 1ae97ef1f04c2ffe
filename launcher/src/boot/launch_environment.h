// The environment a child is started with: the launcher's own, changed by name. Names compare as
// the platform compares them (without regard to case on Windows); a later setting replaces an
// earlier one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::launcher {

class LaunchEnvironment {
 public:
  // The launcher's own environment.
  static LaunchEnvironment inherited();
  explicit LaunchEnvironment(std::vector<std::string> entries = {});

  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Removes every variable whose name begins with `prefix` (compared as names are).
  void remove_family(std::string_view prefix);
  std::optional<std::string> value(std::string_view name) const;

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;  // NAME=VALUE
};

}  // namespace norva::launcher
