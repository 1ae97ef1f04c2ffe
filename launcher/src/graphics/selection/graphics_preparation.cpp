#include "launcher/src/graphics/selection/graphics_preparation.h"

namespace norva::launcher {

base::Result<GraphicsPreparation> prepare_graphics_for_launch(const std::filesystem::path&,
                                                              const std::filesystem::path&, const InstalledBuild&) {
  return GraphicsPreparation{};
}

}  // namespace norva::launcher
