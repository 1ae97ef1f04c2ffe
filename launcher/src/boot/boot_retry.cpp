/*
 * Decides what a boot tries after a failed attempt. plan_retry walks an ordered list of cases and
 * changes the BootState in place: current, mode and noticeFeatures describe the next attempt,
 * while failedRoutes gathers hardware routes that failed. The cases lead from a planned
 * antialiasing recovery through dropping features to another hardware route, then to software, and
 * at last to giving up. attempt_budget derives a number of attempts from the marker or the backend
 * order, and inconclusive_baseline checks the current profile against the setup marker.
 */
#include "launcher/src/boot/boot_retry.h"

#include <algorithm>

#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/engine_packages.h"

namespace norva::launcher {
namespace {

// software_profile and the conservative baseline step disable this whole list, and its size tells
// that step whether something is left to disable.
constexpr GraphicsFeature kAllFeatures[] = {GraphicsFeature::multisampling, GraphicsFeature::gpu_timer,
                                            GraphicsFeature::max_fps, GraphicsFeature::fullscreen};

std::string name_of(GraphicsBackend backend) { return std::string(backend_name(backend)); }

// The notice lists the full set of features, even those that were already disabled on the route
// being left.
void move_to_software(BootState& boot) {
  boot.current = boot.gfx().software_fallback_profile(boot.nativeComplete);
  boot.noticeFeatures = {std::begin(kAllFeatures), std::end(kAllFeatures)};
  boot.mode = GraphicsBootMode::compatibility;
}

// Features dropped on the old route do not carry over: the new profile brings its own
// disabledFeatures and the notice starts empty.
void move_to_route(BootState& boot, GraphicsBootProfile route) {
  boot.current = std::move(route);
  boot.noticeFeatures.clear();
  boot.mode = GraphicsBootMode::normal;
}

std::optional<GraphicsBootProfile> next_route(const BootState& boot) {
  return boot.gfx().next_automatic_profile_after_failure(boot.launcherRoot, boot.build.buildId, boot.failedRoutes,
                                                         boot.angleComplete, boot.nativeComplete, boot.skiaComplete,
                                                         boot.calibrationV11);
}

RetryDecision decide(BootState& boot, const RetryInput& in) {
  const std::string failed = name_of(in.attemptBackend);
  // Returns before the route is entered in failedRoutes, so a recovery step does not mark the
  // present adapter and backend as failed.
  if (in.aaPlan) {
    boot.current = *in.aaPlan;
    boot.mode = GraphicsBootMode::normal;
    write_boot_line(
        "[NRV-GFX-009] AA automatico reprovou; usando o passo de recuperacao existente para confirmar a mesma API/GPU "
        "em 1x previamente medido");
    return RetryDecision::next_attempt;
  }
  // Must run while boot.current still holds the failed profile, before a move below replaces it.
  // The set ignores a route entered twice, as happens when the same route is retried with fewer
  // features.
  if (!in.attemptSoftware) boot.failedRoutes.emplace(boot.current.adapterSelector, boot.current.backend);

  const bool render_gate = in.stage == "hardware_renderer_degraded" || in.stage == "hardware_renderer_unplayable";
  const bool no_hardware = in.stage == "hardware_adapter_unavailable";
  // A software attempt must not enter here: with no route left it would select software again
  // instead of giving up.
  if ((render_gate || no_hardware) && !in.attemptSoftware) {
    boot.gfx().remove_compatibility_marker(boot.launcherRoot);
    if (auto route = next_route(boot)) {
      const std::string next = name_of(route->backend);
      move_to_route(boot, std::move(*route));
      write_boot_line(
          render_gate ? "[" + in.code + "] " + failed + " nao passou no gate de render/apresentacao; tentando " + next +
                            " medido em outro processo"
                      : "[NRV-GFX-005] " + failed + " nao encontrou hardware; tentando " + next + " em outro processo");
    } else {
      move_to_software(boot);
      write_boot_line(render_gate ? "[NRV-GFX-004] nenhum perfil de hardware medido permaneceu jogavel; usando o "
                                    "adaptador de compatibilidade do Windows"
                                  : "[NRV-GFX-004] nenhum backend encontrou hardware utilizavel; usando o adaptador de "
                                    "compatibilidade do Windows");
    }
    return RetryDecision::next_attempt;
  }

  // Stands before the feature steps, so an inconclusive baseline changes route at once instead of
  // repeating the same route with fewer features.
  if (in.inconclusiveBaseline) {
    if (auto route = next_route(boot)) {
      move_to_route(boot, std::move(*route));
    } else {
      move_to_software(boot);
    }
    return RetryDecision::next_attempt;
  }

  if (boot.fromCompatibilityMarker) {
    write_boot_line("[" + in.code +
                    "] perfil grafico salvo nao confirmou; revalidando somente capacidades e rotas medidas");
    boot.gfx().remove_compatibility_marker(boot.launcherRoot);
  }
  if (auto feature = pending_feature_of_stage(in.stage)) {
    // The feature was already off, so repeating without it would only run the same attempt again.
    if (boot.current.disabledFeatures.contains(*feature)) return RetryDecision::give_up;
    boot.current.disabledFeatures.insert(*feature);
    boot.noticeFeatures.insert(*feature);
    write_boot_line("[" + std::string(feature_failure_code(*feature)) + "] boot grafico falhou ao acrescentar " +
                    std::string(feature_name(*feature)) + "; repetindo sem somente esse recurso");
    return RetryDecision::next_attempt;
  }
  // With multisampling alone disabled the size is 1, below 4: the other three are added, and only
  // they go into the notice here. The next baseline failure on that route finds 4 and moves on to
  // another route or software.
  if (is_baseline_stage(in.stage) && boot.current.disabledFeatures.size() < std::size(kAllFeatures)) {
    for (GraphicsFeature feature : kAllFeatures) {
      if (boot.current.disabledFeatures.insert(feature).second) boot.noticeFeatures.insert(feature);
    }
    boot.mode = GraphicsBootMode::normal;
    write_boot_line(
        "[NRV-GFX-002] o baseline grafico nao estabilizou; repetindo a mesma build no perfil de hardware conservador");
    return RetryDecision::next_attempt;
  }
  if ((is_baseline_stage(in.stage) || in.stage == "application_frame_pending") && !boot.current.software) {
    if (auto route = next_route(boot)) {
      const std::string next = name_of(route->backend);
      move_to_route(boot, std::move(*route));
      write_boot_line("o backend " + failed + " nao estabilizou; tentando " + next + " por hardware em outro processo");
    } else {
      move_to_software(boot);
      write_boot_line(
          "[NRV-GFX-004] nenhuma combinacao de hardware testada estabilizou; repetindo a mesma build com o adaptador "
          "de software do Windows");
    }
    return RetryDecision::next_attempt;
  }
  // fromCompatibilityMarker still describes the attempt that failed, because plan_retry clears it
  // only after this function returns. Nothing follows software, so a software failure that gets
  // this far gives up.
  if ((!boot.fromCompatibilityMarker && !boot.hidden) || boot.current.software) return RetryDecision::give_up;
  if (auto route = next_route(boot)) {
    const std::string next = name_of(route->backend);
    move_to_route(boot, std::move(*route));
    write_boot_line("o perfil salvo nao estabilizou; tentando " + next + " ja aprovado pela calibracao");
  } else {
    move_to_software(boot);
    write_boot_line(
        "[NRV-GFX-004] nenhum outro perfil de hardware medido permaneceu elegivel; tentando o adaptador de "
        "compatibilidade do Windows");
  }
  return RetryDecision::next_attempt;
}

}  // namespace

GraphicsBootProfile software_profile(bool native_complete) {
  GraphicsBootProfile profile;
  profile.disabledFeatures = {std::begin(kAllFeatures), std::end(kAllFeatures)};
  profile.aaSamples = 1;
  profile.software = true;
  profile.backend = native_complete ? kBackendNativeDirect2d : kBackendDx12;
  return profile;
}

bool is_baseline_stage(std::string_view stage) { return stage == "baseline_pending" || stage == "baseline_confirmed"; }

std::string_view feature_failure_code(GraphicsFeature feature) {
  switch (feature) {
    case GraphicsFeature::multisampling:
      return "NRV-GFX-101";
    case GraphicsFeature::gpu_timer:
      return "NRV-GFX-102";
    case GraphicsFeature::max_fps:
      return "NRV-GFX-103";
    case GraphicsFeature::fullscreen:
      return "NRV-GFX-105";
  }
  return "";
}

uint64_t attempt_budget(const std::optional<BootSetupMarker>& marker, std::string_view build_id, bool angle_complete,
                        bool native_complete, bool skia_complete) {
  uint64_t n = 0;
  if (marker && marker->selectedBuildId == build_id) {
    // At least 1, so a matching marker with an empty list does not shrink the budget to 2.
    n = std::max<uint64_t>(marker->qualifiedProfiles.size(), 1);
  } else {
    n = boot_backend_order(angle_complete, native_complete, skia_complete).size();
  }
  // Without a matching marker, two backends in the order give 7 * 2 + 2 = 16.
  return 7 * n + 2;
}

bool inconclusive_baseline(const BootState& boot) {
  const GraphicsBootProfile& current = boot.current;
  // Cheap tests on the profile come first, so the marker is loaded only for a one-sample hardware
  // profile with a known adapter.
  if (current.software || current.aaSamples != 1 || !current.adapterSelector || !current.adapterKind) return false;
  auto marker = boot.gfx().load_setup_marker(boot.launcherRoot);
  if (!marker || marker->selectedBuildId != boot.build.buildId || marker->applicationConfirmed ||
      marker->selectionState != "inconclusive")
    return false;
  // The conditions must hold together for one and the same entry; an empty list gives false.
  return std::ranges::any_of(marker->qualifiedProfiles, [&](const BootQualifiedProfile& q) {
    return q.backend == backend_name(current.backend) && q.adapterSelector == current.adapterSelector &&
           q.adapterKind == current.adapterKind && !q.userSelectable && !q.baseline1xEligible && q.confidence == 0;
  });
}

RetryDecision plan_retry(BootState& boot, const RetryInput& input) {
  RetryDecision decision = decide(boot, input);
  // Cleared after the decision, so the marker counts for one failure only. Clearing it earlier
  // would keep decide from removing a saved profile that failed.
  boot.fromCompatibilityMarker = false;
  return decision;
}

}  // namespace norva::launcher
