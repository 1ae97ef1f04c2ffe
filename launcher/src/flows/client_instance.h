// The game client's own single-instance lock, only ever probed.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace norva::launcher {

// True while another process holds the client's instance lock.
bool is_client_instance_running(const std::string& profile);

// Waits (polling every 20 ms) until the client's lock is free.
base::Result<void> wait_for_client_exit(const std::string& profile,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace norva::launcher
