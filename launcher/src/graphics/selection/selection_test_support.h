// The selection tests' helpers around the setup marker of selection_marker_test_support.h.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/selection_marker_test_support.h"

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

}  // namespace norva::launcher::test
