// The per-entry rules of package extraction, apart from the disk work: how an
// entry name becomes a relative path, its collision key, the link test, the
// expansion budget and the overlap test of data ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::launcher {

// A package, as the runtime copy will later list it, holds at most this many
// folders and files, none deeper than kMaxPackageDepth components.
inline constexpr size_t kMaxPackageEntries = 20000;
inline constexpr size_t kMaxPackageDepth = 32;

// min(64 x declared package size + 64 MiB, 8 GiB), saturating instead of wrapping.
uint64_t expansion_budget(uint64_t declared_package_size);

// The components of the relative path an entry name stands for: a drive,
// UNC or device prefix and a leading separator are dropped, "." is dropped,
// ".." removes the previous component, and a component led by a drive
// designator replaces everything before it. Nothing when the name holds
// U+0000 or a ".." climbs above the top.
std::optional<std::vector<std::string>> entry_path_components(std::string_view name);

// True when the entry name denotes a folder.
bool is_directory_entry_name(std::string_view name);

// The components joined by "/" and lower-cased by the Unicode default
// conversion: equal keys would be one path on a case-insensitive disk.
std::string collision_key(const std::vector<std::string>& components);

// A Unix symbolic-link file type in the upper 16 bits of the attributes.
bool is_symlink_entry(uint32_t external_attributes);

struct DataRange {
  uint64_t start = 0;
  uint64_t end = 0;  // start + compressed size
};

// True when two ranges share an offset; ranges that merely touch (one starts
// where the other ends) count too. Sorts the ranges.
bool any_ranges_overlap(std::vector<DataRange>& ranges);

}  // namespace norva::launcher
