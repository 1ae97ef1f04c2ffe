/*
 * Decides which calibrated profiles survive an adapter refresh and records the backends whose
 * engine package is incomplete.
 */
#include "launcher/src/graphics/model/available_profiles.h"

#include <algorithm>

namespace norva::launcher {

namespace {

// A key without a selector holds an empty optional, which equals no string, not even an empty one.
bool names_profile(const ProfileKeySet& keys, GraphicsBackend backend, const std::string& selector) {
  return std::ranges::any_of(
      keys, [&](const ProfileKey& key) { return key.backend == backend && key.adapterSelector == selector; });
}

}  // namespace

bool keep_available_profile(EnginePackageFlags flags, const ProfileKeySet& excluded, const ProfileKeySet& revalidated,
                            const GraphicsCalibratedProfileEvidence& profile) {
  auto backend = parse_backend_name(profile.backend);
  if (!backend || !backend_package_available(*backend, flags)) return false;
  // Exclusion is tested first, so a profile named in both sets is dropped.
  if (names_profile(excluded, *backend, profile.adapterSelector)) return false;
  if (names_profile(revalidated, *backend, profile.adapterSelector))
    return profile.userSelectable && profile.baseline1xEligible;
  return true;
}

void collect_unavailable_backends(std::span<const GraphicsBackend> backends, EnginePackageFlags flags,
                                  ProfileKeySet& keys) {
  for (GraphicsBackend backend : backends) {
    // The range check comes first, so values outside the known backends are skipped without a
    // package lookup.
    if (backend < kBackendCount && !backend_package_available(backend, flags)) keys.insert({backend, std::nullopt});
  }
}

}  // namespace norva::launcher
