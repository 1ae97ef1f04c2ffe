/*
 * Pure calculations on entry names, attributes and sizes, with no disk access and no shared state.
 * extract_package runs any_ranges_overlap over the whole archive before writing entries, then
 * takes each entry's path, collision key and link test in turn, with expansion_budget fixing the
 * total they may expand to. entry_path_components is lenient, so its caller also tests the name as
 * written.
 */
#include "launcher/src/install/extraction_rules.h"

#include <algorithm>
#include <limits>

#include "base/files/safe_path.h"
#include "base/text/unicode_lower.h"

namespace norva::launcher {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kBudgetBase = 64ull << 20;  // 64 MiB
constexpr uint64_t kBudgetCap = 8ull << 30;    // 8 GiB

bool starts_with_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
}

}  // namespace

uint64_t expansion_budget(uint64_t declared_package_size) {
  // Each step compares with the limit divided or reduced beforehand, so neither the product nor
  // the sum can wrap.
  uint64_t scaled = declared_package_size > kMaxU64 / 64 ? kMaxU64 : declared_package_size * 64;
  uint64_t with_base = scaled > kMaxU64 - kBudgetBase ? kMaxU64 : scaled + kBudgetBase;
  return std::min(with_base, kBudgetCap);
}

std::optional<std::vector<std::string>> entry_path_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // The prefix, the root and a leading "." are what split_windows_path sets
  // aside; all three are dropped here.
  base::WindowsPathComponents split = base::split_windows_path(name);
  std::vector<std::string> out;
  size_t depth = 0;
  for (auto& part : split.parts) {
    if (part == "..") {
      // depth is not reset when a drive part clears out, so it can exceed out.size(): in
      // "a/c:d/../.." the second ".." finds out empty but depth 1 and is accepted, while in
      // "a/../.." it meets depth 0 and the name is refused.
      if (depth == 0) return std::nullopt;
      if (!out.empty()) out.pop_back();
      --depth;
      continue;
    }
    if (starts_with_drive(part)) out.clear();
    out.push_back(std::move(part));
    ++depth;
  }
  return out;
}

bool is_directory_entry_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string collision_key(const std::vector<std::string>& components) {
  std::string joined;
  for (const auto& c : components) {
    // The separator keeps {"a", "b"} apart from {"ab"}.
    if (!joined.empty()) joined += '/';
    joined += c;
  }
  return base::unicode_to_lower(joined);
}

bool is_symlink_entry(uint32_t external_attributes) {
  uint32_t mode = external_attributes >> 16;
  return mode != 0 && (mode & 0xF000) == 0xA000;
}

bool any_ranges_overlap(std::vector<DataRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const DataRange& a, const DataRange& b) { return a.start < b.start; });
  // Sorted by start, a range meets an earlier one exactly when it starts at
  // or before the furthest end seen so far.
  for (size_t i = 1, furthest = 0; i < ranges.size(); ++i) {
    // Equality counts, so an empty range on another's edge would be reported; check_overlaps
    // leaves out entries without data.
    if (ranges[i].start <= ranges[furthest].end) return true;
    if (ranges[i].end > ranges[furthest].end) furthest = i;
  }
  return false;
}

}  // namespace norva::launcher
