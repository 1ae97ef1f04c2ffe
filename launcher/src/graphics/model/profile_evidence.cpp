/*
 * Answers questions about stored graphics evidence with linear scans: whether an entry is well
 * formed, whether a key, route or binding fits a profile, and which entry comes first. The lookups
 * return pointers into the caller's storage, so a result lives no longer than that storage, and
 * null means that nothing matched. find_saved_choice_profile joins several of these rules: it
 * wants selectable evidence, rejects interrupted profiles through profile_key_matches and then
 * consults the candidate audit. Nothing here keeps state between calls or alters its input.
 */
#include "launcher/src/graphics/model/profile_evidence.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text/text.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"

namespace norva::launcher {

namespace {

// The address is that of the element in the span, not of a copy; among several matches the
// earliest in list order wins.
template <class T, class Test>
const T* first_where(std::span<const T> items, Test test) {
  auto it = std::find_if(items.begin(), items.end(), test);
  return it == items.end() ? nullptr : &*it;
}

// Sample count, confidence and the two eligibility flags take no part, so entries that differ only
// there lie on the same route.
bool same_route(const GraphicsCalibratedProfileEvidence& e, const GraphicsFunctionalProfile& f) {
  return e.backend == f.backend && e.adapterSelector == f.adapterSelector && e.adapterKind == f.adapterKind;
}

}  // namespace

bool is_valid_profile_evidence(const GraphicsCalibratedProfileEvidence& e) {
  if (!parse_backend_name(e.backend) || !is_adapter_selector_text(e.adapterSelector) ||
      !is_known_adapter_kind(e.adapterKind))
    return false;
  if (e.antialiasingSamples != 1 && e.antialiasingSamples != 2 && e.antialiasingSamples != 4) return false;
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused;
  // testing for below 0 or above 1 would let it through.
  if (!(e.confidence >= 0 && e.confidence <= 1)) return false;
  return base::is_ascii_hex(e.adapterFingerprint, 16);
}

// Only the backend name is checked and the other fields are copied as they are, so a caller that
// needs a valid entry must ask is_valid_profile_evidence itself. The result has a selector, a kind
// and no disabled features, which is the form find_profile_evidence accepts.
std::optional<GraphicsBootProfile> boot_profile_from_evidence(const GraphicsCalibratedProfileEvidence& e) {
  auto backend = parse_backend_name(e.backend);
  if (!backend) return std::nullopt;
  GraphicsBootProfile profile;
  profile.adapterSelector = e.adapterSelector;
  profile.adapterKind = e.adapterKind;
  profile.aaSamples = e.antialiasingSamples;
  profile.software = false;
  profile.backend = *backend;
  return profile;
}

bool profile_key_matches(std::string_view key, const GraphicsBootProfile& profile) {
  // The exact comparison comes first because it is the one way in which the key "software" can
  // match, as that text does not parse. For a hardware profile of backend B with selector S, the
  // keys "B" and "B@S" match and "B@T" does not; without a selector only the exact text matches.
  if (format_profile_key(profile) == key) return true;
  auto parsed = parse_profile_key(key);
  if (!parsed || !profile.adapterSelector || parsed->backend != profile.backend) return false;
  return !parsed->adapterSelector || *parsed->adapterSelector == *profile.adapterSelector;
}

bool functional_profile_matches_route(GraphicsBackend backend, const std::optional<std::string>& selector,
                                      std::string_view route, const GraphicsFunctionalProfile& profile) {
  // The range test must stay ahead of backend_name, so that a code outside the known backends is
  // answered with false before any name is looked up.
  if (backend >= kBackendCount || profile.backend != backend_name(backend)) return false;
  if (!selector || *selector != profile.adapterSelector) return false;
  return route == kRouteCurrent || route == kRouteApplicationRevalidation;
}

const GraphicsCalibratedProfileEvidence* find_profile_evidence(
    std::span<const GraphicsCalibratedProfileEvidence> profiles, const GraphicsBootProfile& profile) {
  // A profile that is software, has features disabled or leaves its adapter open gets no evidence
  // at all, even if an entry shares its backend.
  if (profile.software || !profile.disabledFeatures.empty() || !profile.adapterSelector || !profile.adapterKind)
    return nullptr;
  std::string_view name = backend_name(profile.backend);
  return first_where(profiles, [&](const GraphicsCalibratedProfileEvidence& e) {
    // Validity is tested entry by entry, so a malformed entry is passed over and a later valid one
    // of the same adapter can still be found. The sample counts are not compared.
    return e.userSelectable && is_valid_profile_evidence(e) && e.backend == name &&
           e.adapterSelector == *profile.adapterSelector && e.adapterKind == *profile.adapterKind;
  });
}

bool functional_profile_has_selectable_evidence(std::span<const GraphicsCalibratedProfileEvidence> profiles,
                                                const GraphicsFunctionalProfile& functional) {
  return std::any_of(profiles.begin(), profiles.end(), [&](const GraphicsCalibratedProfileEvidence& e) {
    // Both flags must stand on the same entry; two entries of the route with one flag each do not
    // count.
    return same_route(e, functional) && e.userSelectable && e.baseline1xEligible;
  });
}

bool bindings_contain_selector(std::span<const SavedBinding> bindings, std::string_view selector) {
  return std::any_of(bindings.begin(), bindings.end(),
                     [&](const SavedBinding& b) { return b.adapterSelector == selector; });
}

bool contains_software_entry(std::span<const std::string> keys) {
  return std::find(keys.begin(), keys.end(), kSoftwareProfileKey) != keys.end();
}

bool has_invalid_profile_key(std::span<const std::string> keys) {
  return std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return !parse_profile_key(k); });
}

bool has_invalid_build_id(std::span<const std::string> build_ids) {
  return std::any_of(build_ids.begin(), build_ids.end(),
                     [](const std::string& id) { return !is_graphics_build_id_text(id); });
}

// Looser than find_profile_evidence: kind, validity and selectability are not asked. An absent
// selector gives false instead of standing for any adapter.
bool evidence_contains_adapter(std::span<const GraphicsCalibratedProfileEvidence> profiles, GraphicsBackend backend,
                               const std::optional<std::string>& selector) {
  if (!selector || backend >= kBackendCount) return false;
  std::string_view name = backend_name(backend);
  return std::any_of(profiles.begin(), profiles.end(), [&](const GraphicsCalibratedProfileEvidence& e) {
    return e.backend == name && e.adapterSelector == *selector;
  });
}

bool codes_include_software_fallback(std::span<const std::string> codes) {
  return std::find(codes.begin(), codes.end(), kSoftwareFallbackCode) != codes.end();
}

bool build_ids_contain(std::span<const std::string> build_ids, std::string_view build_id) {
  return std::find(build_ids.begin(), build_ids.end(), build_id) != build_ids.end();
}

bool has_invalid_hardware_profile_key(std::span<const std::string> keys) {
  return std::any_of(keys.begin(), keys.end(),
                     [](const std::string& k) { return k != kSoftwareProfileKey && !parse_profile_key(k); });
}

bool qualified_profiles_invalid_or_duplicate(std::span<const GraphicsCalibratedProfileEvidence> profiles) {
  // The views point into the entries of profiles, which outlive this local set, so no text is
  // copied.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& e : profiles) {
    if (!is_valid_profile_evidence(e)) return true;
    // Backend and selector alone make a duplicate: two valid entries for the same pair, one with 1
    // sample and one with 4, give true at the second.
    if (!seen.emplace(e.backend, e.adapterSelector).second) return true;
  }
  return false;
}

const GraphicsCandidateAudit* find_audit_by_adapter_key(std::span<const GraphicsCandidateAudit> candidates,
                                                        std::string_view backend, std::string_view adapter_key) {
  return first_where(
      candidates, [&](const GraphicsCandidateAudit& c) { return c.backend == backend && c.adapterKey == adapter_key; });
}

const SavedBinding* find_binding_for_functional_profile(std::span<const SavedBinding> bindings,
                                                        const GraphicsFunctionalProfile& f) {
  return first_where(bindings, [&](const SavedBinding& b) {
    return b.backend == f.backend && b.adapterSelector == f.adapterSelector && b.adapterKind == f.adapterKind;
  });
}

const GraphicsBootProfile* find_saved_choice_profile(std::span<const GraphicsBootProfile> profiles,
                                                     const SavedChoice& choice, const GraphicsSetupMarker& marker) {
  return first_where(profiles, [&](const GraphicsBootProfile& p) {
    if (p.backend >= kBackendCount || backend_name(p.backend) != choice.backend) return false;
    if (!p.adapterSelector || *p.adapterSelector != choice.adapterSelector) return false;
    if (!p.adapterKind || *p.adapterKind != choice.adapterKind) return false;
    // This also drops software profiles and those with disabled features, since
    // find_profile_evidence returns null for them.
    if (!find_profile_evidence(marker.qualifiedProfiles, p)) return false;
    for (const auto& key : marker.interruptedApplicationProfiles) {
      // An interrupted key that names only a backend rules out every adapter of that backend,
      // because profile_key_matches treats it as covering them all.
      if (profile_key_matches(key, p)) return false;
    }
    const GraphicsCandidateAudit* audit = find_candidate_audit(marker, p);
    // A missing audit is no objection; only an audit whose application is "failed" rules the
    // profile out.
    return !audit || audit->application != "failed";
  });
}

// The selector is the caller's argument and the profile's own is not read. Unlike
// find_profile_evidence, this does not ask whether an entry is valid or user-selectable.
const GraphicsCalibratedProfileEvidence* find_baseline_evidence_for_profile(
    std::span<const GraphicsCalibratedProfileEvidence> profiles, const GraphicsBootProfile& profile,
    std::string_view selector) {
  if (!profile.adapterKind) return nullptr;
  std::string_view name = backend_name(profile.backend);
  return first_where(profiles, [&](const GraphicsCalibratedProfileEvidence& e) {
    return e.backend == name && e.adapterSelector == selector && e.adapterKind == *profile.adapterKind &&
           e.baseline1xEligible;
  });
}

std::vector<const SavedBinding*> collect_records_with_key(std::span<const SavedBinding> bindings,
                                                          std::string_view device_key) {
  std::vector<const SavedBinding*> found;
  for (const SavedBinding& b : bindings) {
    // The loop variable must stay a reference: the address stored here is then that of the element
    // in bindings, not of a temporary copy.
    if (b.deviceKey == device_key) found.push_back(&b);
  }
  return found;
}

}  // namespace norva::launcher
