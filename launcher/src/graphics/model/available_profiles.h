// Filters over qualified profiles and backends by the engine packages that
// are complete.
#pragma once

#include <span>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// Whether a qualified profile stays after an adapter refresh: its backend
// parses, its package is complete, no excluded key names it, and a
// revalidated key that names it keeps it only when it is user-selectable and
// 1x-eligible. Keys without a selector name no profile.
bool keep_available_profile(EnginePackageFlags flags, const ProfileKeySet& excluded, const ProfileKeySet& revalidated,
                            const GraphicsCalibratedProfileEvidence& profile);

// Inserts (backend, no selector) for each listed backend whose package is missing.
void collect_unavailable_backends(std::span<const GraphicsBackend> backends, EnginePackageFlags flags,
                                  ProfileKeySet& keys);

}  // namespace norva::launcher
