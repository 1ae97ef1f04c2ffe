// What an attempt that ended without a confirmation or a deferral says: cancelled by the player,
// interrupted before any graphics measurement, or a graphics failure that leads to the next profile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "launcher/src/boot/boot_retry.h"
#include "launcher/src/boot/boot_stage_log.h"
#include "launcher/src/boot/boot_state.h"
#include "launcher/src/boot/launch_attempt.h"

namespace norva::launcher {

inline constexpr std::string_view kIncompleteBoot =
    "[NRV-GFX-002] a abertura foi interrompida antes de uma medicao grafica conclusiva; nenhum recurso ou motor foi "
    "reprovado";

// `build_failure`: a new build's client crashed, hung or could not be supervised before anything
// about its graphics was measured. That condemns the build, not a graphics profile.
enum class EndedAttemptClass : uint8_t { cancelled, incomplete, failure, build_failure };
std::string_view ended_attempt_class_name(EndedAttemptClass value);

// `activation_pending`: the build booted is a new one waiting for its first confirmed boot. Such a
// build that ends early with a non-zero code, a timeout or a supervision error is rolled back
// rather than kept pending and booted again at every start, and so is one that exits with code 0
// before any stage record; after a stage record a clean exit (the player closed the game) and a
// cancel still only interrupt the boot. `log_read`: the stage log was read as a whole. Only then
// does a missing record show that no window appeared; a log that could not be read may hide the
// record of a window the player closed, so a clean exit then only interrupts the boot.
EndedAttemptClass classify_ended_attempt(const std::optional<ClientBootStageRecord>& last,
                                         const BootAttemptOutcome& outcome, bool activation_pending, bool log_read);

std::string interrupted_boot_reason(const std::optional<ClientBootStageRecord>& last, std::string_view class_name,
                                    const std::optional<std::string>& panic_signature);

std::string failed_attempt_reason(const std::optional<ClientBootStageRecord>& last, const BootAttemptOutcome& outcome,
                                  const std::optional<std::string>& panic_signature);

// The graphics code of the last record, or the fallback; the software renderer turns the baseline
// codes into "NRV-GFX-004".
std::string attempt_diagnostic_code(const std::optional<std::string>& stage_code, bool software);

struct EndedAttempt {
  std::filesystem::path stageLogPath;
  GraphicsBackend backend = kBackendDx12;  // as the launch reported it
  bool software = false;
  uint32_t processId = 0;
  BootAttemptOutcome outcome;
  std::optional<std::string> panicSignature;
  bool inconclusiveBaseline = false;
};

json::Object interrupted_event_data(const EndedAttempt& ended, const std::optional<ClientBootStageRecord>& last,
                                    EndedAttemptClass value);
json::Object failed_event_data(const EndedAttempt& ended, const std::optional<ClientBootStageRecord>& last,
                               std::string_view code);

enum class AfterAttempt : uint8_t { cancelled, next_attempt, give_up };

// Reports the attempt and either ends the boot (cancelled, or an error), gives it up, or plans the
// next attempt.
base::Result<AfterAttempt> conclude_ended_attempt(BootState& boot, const EndedAttempt& ended);

}  // namespace norva::launcher
