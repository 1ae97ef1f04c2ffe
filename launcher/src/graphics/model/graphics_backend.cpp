/*
 * Answers questions about a graphics backend from one constant table whose row index is the
 * backend code. Lookups by code index the table after a range check, while lookups by name or
 * engine number scan it and turn the row found back into a code. Package availability goes through
 * the table as well: the backend gives its package, and the package picks the flag to read. The
 * table is fixed at compile time, so the functions need no order of calls.
 */
#include "launcher/src/graphics/model/graphics_backend.h"

#include <array>

#include "diagnostics/src/startup.h"

namespace norva::launcher {

namespace {

// A row has no code field: its place in kBackends is its code, so the rows must stay in the order
// of the kBackend constants.
struct BackendRow {
  std::string_view name;
  uint8_t rank;
  uint8_t engine_number;
  EnginePackage package;
};

// Rank and engine number are separate columns although the engine number is
// always the rank plus one: requests and preferences store engine numbers.
constexpr std::array<BackendRow, kBackendCount> kBackends = {{
    {"dx12", 0, 1, EnginePackage::none},
    {"vulkan", 3, 4, EnginePackage::none},
    {"gl", 4, 5, EnginePackage::none},
    {"native-d3d11", 1, 2, EnginePackage::native_d3d11},
    {"native-direct2d", 2, 3, EnginePackage::native_d3d11},
    {"native-skia-gpu", 9, 10, EnginePackage::skia_gpu},
    {"dx11", 5, 6, EnginePackage::angle_d3d11},
    {"dx11-efficient", 6, 7, EnginePackage::angle_d3d11},
    {"dx11-fl10_1", 7, 8, EnginePackage::angle_d3d11},
    {"dx11-fl10_0", 8, 9, EnginePackage::angle_d3d11},
}};

// Compares the names row by row at compile time, so two rows swapped on one side only stop the
// build.
constexpr bool names_match_diagnostics() {
  for (size_t k = 0; k < kBackends.size(); ++k) {
    if (kBackends[k].name != diagnostics::kGraphicsBackendIds[k]) return false;
  }
  return true;
}
static_assert(names_match_diagnostics(), "the diagnostics library names the backends in the same code order");

}  // namespace

std::optional<GraphicsBackend> parse_backend_name(std::string_view text) {
  // string_view equality compares the lengths before the bytes.
  for (size_t k = 0; k < kBackends.size(); ++k) {
    if (kBackends[k].name == text) return static_cast<GraphicsBackend>(k);
  }
  return std::nullopt;
}

std::string_view backend_name(GraphicsBackend backend) {
  return backend < kBackendCount ? kBackends[backend].name : std::string_view();
}

std::optional<uint8_t> backend_preference_rank(GraphicsBackend backend) {
  if (backend >= kBackendCount) return std::nullopt;
  return kBackends[backend].rank;
}

std::optional<uint8_t> backend_engine_number(GraphicsBackend backend) {
  if (backend >= kBackendCount) return std::nullopt;
  return kBackends[backend].engine_number;
}

std::optional<GraphicsBackend> backend_of_engine_number(uint32_t engine_number) {
  // For example, 4 stops at row 1, "vulkan", while 0 and 11 match no row.
  for (size_t k = 0; k < kBackends.size(); ++k) {
    if (kBackends[k].engine_number == engine_number) return static_cast<GraphicsBackend>(k);
  }
  return std::nullopt;
}

EnginePackage backend_engine_package(GraphicsBackend backend) {
  return backend < kBackendCount ? kBackends[backend].package : EnginePackage::none;
}

std::string_view engine_package_name(EnginePackage package) {
  switch (package) {
    case EnginePackage::native_d3d11:
      return "norva-native-d3d11-v1";
    case EnginePackage::skia_gpu:
      return "norva-skia-gpu-v1";
    case EnginePackage::angle_d3d11:
      return "norva-angle-d3d11-v1";
    case EnginePackage::none:
      break;
  }
  return {};
}

bool backend_package_available(GraphicsBackend backend, EnginePackageFlags flags) {
  switch (backend_engine_package(backend)) {
    case EnginePackage::native_d3d11:
      return flags.native_d3d11;
    case EnginePackage::skia_gpu:
      return flags.skia_gpu;
    case EnginePackage::angle_d3d11:
      return flags.angle;
    case EnginePackage::none:
      break;
  }
  // Reached by backends that need no package, and also by a code past 9, so true does not prove
  // the code valid.
  return true;
}

}  // namespace norva::launcher
