// The selection tests' helpers around the setup marker of selection_marker_test_support.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/selection_marker_test_support.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher::test {

inline GraphicsBootProfile hardware(GraphicsBackend backend, std::string selector, uint32_t samples = 1) {
  GraphicsBootProfile p;
  p.backend = backend;
  p.adapterSelector = std::move(selector);
  p.adapterKind = "discrete";
  p.aaSamples = samples;
  return p;
}

inline void store_marker(const std::filesystem::path& dir, const GraphicsSetupMarker& marker) {
  ASSERT_TRUE(write_setup_marker(dir / kSetupMarkerFile, marker).has_value());
}

inline std::string file_text(const std::filesystem::path& path) {
  auto text = base::read_file_capped(path, 1 << 20);
  return text ? *text : std::string("<absent>");
}

// `m` as a first calibration cut short leaves it: the software renderer on dx12, its state
// deferred. Codes, qualified profiles and the audit's candidates are the caller's.
inline GraphicsSetupMarker deferred_software_fallback_marker(GraphicsSetupMarker m = selection_marker()) {
  m.selectedBackend = "dx12";
  m.selectedAdapterSelector.reset();
  m.selectedAdapterKind.reset();
  m.selectedAaSamples = 1;
  m.softwareRenderer = true;
  m.selectionState = "deferred";
  return m;
}

inline bool present(const std::filesystem::path& path) { return platform::symlink_status(path).has_value(); }

// A hook refusing the operation at `point` on every file whose name begins with `prefix`.
inline platform::faults::FaultHook refuse(platform::faults::FaultPoint point, std::string prefix) {
  return [point, prefix](platform::faults::FaultPoint p,
                         const std::filesystem::path& path) -> std::optional<base::OsError> {
    if (p == point && platform::path_to_utf8(path.filename()).starts_with(prefix))
      return base::OsError{5, base::OsErrorKind::access_denied, "injected"};
    return std::nullopt;
  };
}

}  // namespace norva::launcher::test
