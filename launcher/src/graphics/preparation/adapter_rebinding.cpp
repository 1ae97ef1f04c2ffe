/*
 * Compares the adapter identities stored in a setup marker with freshly discovered adapters and
 * answers in one of three ways: nothing to do, records rebound to new LUIDs, or a plan for
 * measuring again. Classification fills a plan and a list of moves side by side; an identity whose
 * LUID is gone starts out stale and loses that mark once its device is matched without doubt. A
 * single stale or unresolved identity discards the moves found for the others. Only when the moves
 * stand are they applied, to a copy of the marker, whose file is written before the records that
 * depend on it.
 */
#include "launcher/src/graphics/preparation/adapter_rebinding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/text.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/renderer_summary.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/automatic_confirmation.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

namespace {

// The marker's binding of an identity (previous) and the same device's binding as discovered now.
struct AdapterRebinding {
  SavedBinding previous;
  SavedBinding current;
};

struct Classification {
  AdapterRefreshPlan plan;
  std::vector<AdapterRebinding> rebindings;
};

// LUID text may differ in case between two reports, so a trailing `a1` and `A1` count as the same
// LUID.
bool same_luid(std::string_view a, std::string_view b) { return base::lower_ascii(a) == base::lower_ascii(b); }

// An identity whose selector does not parse as a LUID counts as not reported. The selector is
// dereferenced unchecked, so the identity must carry one.
bool luid_reported(const ProfileKey& identity, const FamilyDiscovery& discovery) {
  auto luid = parse_adapter_luid(identity.backend, *identity.adapterSelector);
  return std::ranges::any_of(discovery.outcome.adapters, [&](const GraphicsAdapterCandidate& adapter) {
    auto reported = parse_adapter_luid(discovery.family, adapter.selector);
    return luid && reported && same_luid(*luid, *reported);
  });
}

// Searches by deviceKey instead of LUID, and accepts a match only if one discovered adapter and
// one stored binding share that key. With DEV_A stored at LUID A and now reported at C, the move
// from A to C is recorded and the stale mark is taken back.
void match_device(const GraphicsSetupMarker& marker, const ProfileKey& identity, const FamilyDiscovery& discovery,
                  Classification& c) {
  const std::string_view backend = backend_name(identity.backend);
  const std::string& selector = *identity.adapterSelector;
  auto stored = std::ranges::find_if(marker.adapterBindings, [&](const SavedBinding& b) {
    return b.backend == backend && b.adapterSelector == selector;
  });
  // Without a stored binding there is no device to search for, so the verdict of the LUID check
  // stands.
  if (stored == marker.adapterBindings.end()) return;
  const SavedBinding& previous = *stored;

  std::vector<SavedBinding> discovered;
  for (const GraphicsAdapterCandidate& adapter : discovery.outcome.adapters) {
    // The binding is built for the identity's backend, not the discovery's family, so a
    // native-direct2d identity found through native-d3d11 keeps its own backend when rebound.
    if (auto binding = make_adapter_binding(identity.backend, adapter)) discovered.push_back(std::move(*binding));
  }
  // These pointers lead into `discovered`, which must not grow from here on.
  std::vector<const SavedBinding*> same_device;
  for (const SavedBinding& b : discovered) {
    if (b.deviceKey == previous.deviceKey) same_device.push_back(&b);
  }
  // Two stored bindings of one device would compete for the same adapter, so the key has to be
  // unique in the marker too.
  const auto owners = std::ranges::count_if(marker.adapterBindings, [&](const SavedBinding& b) {
    return b.backend == previous.backend && b.deviceKey == previous.deviceKey;
  });

  if (same_device.size() == 1 && owners == 1) {
    const SavedBinding& current = *same_device.front();
    if (current.contextKey != previous.contextKey || current.adapterKind != previous.adapterKind) {
      // A changed context or kind is more than a move. A stale mark stays in place beside this one
      // if the LUID is gone as well.
      c.plan.unresolvedIdentities.insert(identity);
    } else if (current.adapterSelector == previous.adapterSelector) {
      c.plan.staleIdentities.erase(identity);
    } else if (discovered.size() == discovery.outcome.adapters.size()) {
      // A LUID is trusted to move only when every adapter of the report can be told apart.
      c.rebindings.push_back({previous, current});
      c.plan.staleIdentities.erase(identity);
    } else {
      // With three adapters reported and only two bindings built, the third could be the same
      // device, so the match is not unique for certain.
      c.plan.unresolvedIdentities.insert(identity);
    }
  } else if (same_device.empty()) {
    // The old LUID now belongs to another device.
    if (std::ranges::any_of(discovered, [&](const SavedBinding& b) { return b.adapterSelector == selector; }))
      c.plan.unresolvedIdentities.insert(identity);
  } else {
    c.plan.unresolvedIdentities.insert(identity);
  }
}

Classification classify(const GraphicsSetupMarker& marker, const ProfileKeySet& identities,
                        std::span<const FamilyDiscovery> outcomes) {
  Classification c;
  for (const FamilyDiscovery& discovery : outcomes) {
    // An invalid outcome says nothing about which adapters exist, so its identities are left alone
    // instead of being declared stale.
    if (!is_valid_discovery_outcome(discovery.family, discovery.outcome)) continue;
    auto of_family = [&](const ProfileKey& v) { return refresh_family(v.backend) == discovery.family; };
    // The stale marks have to be set before match_device runs, because it is the step that erases
    // them.
    for (const ProfileKey& v : identities) {
      if (of_family(v) && !luid_reported(v, discovery)) c.plan.staleIdentities.insert(v);
    }
    for (const ProfileKey& v : identities) {
      if (of_family(v)) match_device(marker, v, discovery, c);
    }
  }
  return c;
}

// The new LUID of a move already belongs to another stored identity of the same backend.
bool rebindings_collide(const ProfileKeySet& identities, std::span<const AdapterRebinding> rebindings) {
  // Moves are applied one after another, so a swap would go wrong: A to B turns A's entries into
  // B, and B to A then turns both sets into A.
  for (const AdapterRebinding& r : rebindings) {
    for (const ProfileKey& v : identities) {
      if (backend_name(v.backend) == r.current.backend && *v.adapterSelector == r.current.adapterSelector &&
          *v.adapterSelector != r.previous.adapterSelector)
        return true;
    }
  }
  return false;
}

std::optional<uint8_t> manual_engine(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker) {
  // A preference that was read decides even when it holds no number; the marker's manual backend
  // is then not consulted.
  if (auto preference = read_renderer_preference(data_folder)) return preference->engineNumber;
  if (marker.selectionMode != "manual") return std::nullopt;
  auto backend = parse_backend_name(marker.selectedBackend);
  return backend ? backend_engine_number(*backend) : std::nullopt;
}

// Prints the first error level only. The conditional yields a temporary string, whose lifetime the
// reference extends.
void print_best_effort(std::string_view text, const base::Error& error) {
  const std::string& message = error.levels().empty() ? std::string() : error.levels().front();
  write_standard_error(std::string(text) + message + "\n");
}

std::string profile_key_text(const SavedBinding& binding) { return binding.backend + "@" + binding.adapterSelector; }

void rewrite_marker(GraphicsSetupMarker& m, std::optional<AutomaticChoice>& choice, const AdapterRebinding& r) {
  // Both names refer to the rebinding and not to the marker, so they keep their values while the
  // marker's fields are overwritten.
  const SavedBinding& p = r.previous;
  const SavedBinding& c = r.current;
  if (choice && backend_name(choice->profile.backend) == p.backend &&
      choice->profile.adapterSelector == p.adapterSelector)
    choice->profile.adapterSelector = c.adapterSelector;
  if (m.selectedBackend == p.backend && m.selectedAdapterSelector == p.adapterSelector)
    m.selectedAdapterSelector = c.adapterSelector;
  for (GraphicsCalibratedProfileEvidence& entry : m.qualifiedProfiles) {
    if (entry.backend == p.backend && entry.adapterSelector == p.adapterSelector)
      entry.adapterSelector = c.adapterSelector;
  }
  for (SavedBinding& binding : m.adapterBindings) {
    if (binding == p) binding = c;
  }
  const std::string old_key = profile_key_text(p);
  const std::string new_key = profile_key_text(c);
  for (auto* keys : {&m.interruptedApplicationProfiles, &m.automaticAaRecoveryProfiles}) {
    std::ranges::replace(*keys, old_key, new_key);
  }
  if (m.selectionAudit) {
    const std::string old_adapter = adapter_key(p.backend, p.adapterSelector);
    for (GraphicsCandidateAudit& candidate : m.selectionAudit->candidates) {
      if (candidate.backend != p.backend || candidate.adapterKey != old_adapter) continue;
      candidate.adapterKey = adapter_key(c.backend, c.adapterSelector);
      // The adapter has not been applied under its new LUID, so "confirmed" falls back to
      // "not-run", while "failed" survives the move.
      if (candidate.application != "failed") candidate.application = "not-run";
    }
  }
}

base::Result<AdapterRefreshOutcome> rewrite_records(const std::filesystem::path& data_folder,
                                                    const GraphicsSetupMarker& marker,
                                                    std::span<const AdapterRebinding> rebindings) {
  // A copy through the file's own form, so the rewritten marker holds only what the file can hold.
  auto value = setup_marker_to_value(marker);
  if (!value) return std::unexpected(std::move(value.error()));
  auto copied = setup_marker_from_value(std::move(*value));
  if (!copied) return std::unexpected(std::move(copied.error()));
  GraphicsSetupMarker& m = *copied;

  const std::vector<GraphicsBootProfile> selectable =
      collect_selectable_profiles(marker, EnginePackageFlags{true, true, true});
  // Loaded against the unmoved marker, because the saved choice still names the old LUIDs.
  std::optional<AutomaticChoice> choice = load_saved_choice(data_folder, marker, selectable);

  for (const AdapterRebinding& r : rebindings) rewrite_marker(m, choice, r);
  // The pending key is dropped instead of renamed, unlike the two key lists that rewrite_marker
  // updates.
  m.applicationConfirmed = false;
  m.adapterRebindPending = true;
  m.pendingApplicationProfile.reset();

  // Resolved before the first write, so a selection that no longer leads to a profile leaves the
  // marker file as it was.
  auto profile = saved_boot_profile(m, m.selectedBuildId);
  if (!profile) return base::fail(std::string(kRebindLostProfile));
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, m); !written)
    return std::unexpected(std::move(written.error()));

  // The marker is on disk by now, so a failure below is printed and the remaining steps still run.
  if (choice) {
    if (auto saved = save_automatic_choice(data_folder, m, *choice); !saved)
      print_best_effort(kChoiceRebindFailed, saved.error());
  }
  if (auto confirmed = confirm_automatic_selection(data_folder, m); !confirmed)
    print_best_effort(kAuditRebindFailed, confirmed.error());

  // The summary identifies engines by number: a move in native-d3d11 becomes engine 2 with its old
  // and new selector.
  std::vector<SelectorRebinding> renames;
  for (const AdapterRebinding& r : rebindings) {
    auto backend = parse_backend_name(r.previous.backend);
    if (!backend) continue;
    renames.push_back({*backend_engine_number(*backend), r.previous.adapterSelector, r.current.adapterSelector});
  }
  rebind_renderer_summary(data_folder, m.selectedBuildId, renames);
  return AdapterRefreshOutcome{AdapterRefreshOutcome::Rebound{std::move(*profile)}};
}

}  // namespace

base::Result<AdapterRefreshOutcome> rebind_adapter_records(const std::filesystem::path& data_folder,
                                                           const GraphicsSetupMarker& marker,
                                                           std::span<const FamilyDiscovery> outcomes) {
  const ProfileKeySet identities = collect_volatile_bindings(marker);
  Classification c = classify(marker, identities, outcomes);
  // Moves the plan out of `c`, so a path that calls this must return its result at once.
  auto remeasure = [&] {
    c.plan.manualEngine = manual_engine(data_folder, marker);
    return AdapterRefreshOutcome{AdapterRefreshOutcome::Remeasure{std::move(c.plan)}};
  };

  if (!c.plan.unresolvedIdentities.empty() || !c.plan.staleIdentities.empty()) return remeasure();
  // An interrupted refresh always measures again.
  if (marker.selectionState == kStateAdapterRefresh || marker.selectionState == kStateAdapterRefreshReady)
    return remeasure();
  if (c.rebindings.empty()) return AdapterRefreshOutcome{};
  if (rebindings_collide(identities, c.rebindings)) {
    // All identities are marked, including those that did not move.
    c.plan.unresolvedIdentities.insert(identities.begin(), identities.end());
    return remeasure();
  }
  return rewrite_records(data_folder, marker, c.rebindings);
}

}  // namespace norva::launcher
