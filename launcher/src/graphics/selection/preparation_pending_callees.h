// Stand-ins for operations still being built elsewhere; removed as each lands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/clock.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// A default outcome says that nothing was requested and carries no key, so a caller has to set
// both fields.
struct RecalibrationRequestOutcome {
  bool requested = false;
  std::optional<Key> key;
};

// Equality is memberwise: two plans match only when both key sets and the manual engine agree.
struct AdapterRefreshPlan {
  ProfileKeySet staleIdentities;
  ProfileKeySet unresolvedIdentities;
  std::optional<uint8_t> manualEngine;
  friend bool operator==(const AdapterRefreshPlan&, const AdapterRefreshPlan&) = default;
};

// Unchanged comes first in the variant, so a default-constructed outcome means unchanged;
// reordering the alternatives would alter that.
struct AdapterRefreshOutcome {
  struct Unchanged {};
  struct Rebound {
    GraphicsBootProfile profile;
  };
  struct Remeasure {
    AdapterRefreshPlan plan;
  };
  std::variant<Unchanged, Rebound, Remeasure> value;
};

// Only run has a real default, 35 seconds; the three time points stay value-initialised until
// someone fills them in.
struct CalibrationBudget {
  std::chrono::milliseconds run{35'000};
  base::MonotonicTime earlyStartLimit{};
  base::MonotonicTime lateStartLimit{};
  base::MonotonicTime hardDeadline{};
  friend bool operator==(const CalibrationBudget&, const CalibrationBudget&) = default;
};

}  // namespace norva::launcher

#include <string_view>

#include "shared/src/language.h"

namespace norva::launcher {

// The views own no text, so whatever they point to has to outlive them; string literals do.
struct PendingPhaseTexts {
  std::string_view prepare, resume, validate;
};

inline PendingPhaseTexts pending_phase_texts(shared::Language language) {
  switch (language) {
    case shared::Language::english:
      return {"Preparing GPU and rendering tests...", "Resuming pending graphics tests...",
              "Validating the selected mode in the actual application..."};
    case shared::Language::spanish:
      return {"Preparando las pruebas de GPU y renderizado...", "Reanudando las pruebas gráficas pendientes...",
              "Validando el modo elegido en la aplicación real..."};
    // Portuguese leaves the switch for the final return, which also serves any value outside the
    // listed languages.
    case shared::Language::portuguese:
      break;
  }
  return {"Preparando os testes de GPU e renderização...", "Retomando os testes gráficos pendentes...",
          "Validando o modo escolhido no aplicativo real..."};
}

}  // namespace norva::launcher
