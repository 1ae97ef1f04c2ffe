// Which graphics calibration contract a client package declares, read from the marker file at its
// root ("norva-graphics-calibration-v{N}" holding its own name and one line feed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norva::launcher {

inline constexpr std::string_view kContractCompatible = "compatible";
inline constexpr std::string_view kContractInvalid = "invalid";
inline constexpr std::string_view kContractUnsupported = "unsupported";
inline constexpr std::string_view kContractLegacy = "legacy";

inline constexpr std::string_view kContractMarkerPrefix = "norva-graphics-calibration-v";

struct PackageGraphicsContract {
  std::string classification;      // one of the four texts above
  std::optional<uint32_t> version;  // the marker's contract version, where one was accepted
  bool operator==(const PackageGraphicsContract&) const = default;
};

// Classifies the package folder for the contract version `version` (the launcher speaks 11).
// Never fails: anything unreadable, malformed or ambiguous is "invalid".
PackageGraphicsContract probe_package_graphics_contract(const std::filesystem::path& package_dir, uint32_t version);

}  // namespace norva::launcher
