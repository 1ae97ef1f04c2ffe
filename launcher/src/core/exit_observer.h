#pragma once

namespace norva::launcher {

// The "--observe-native-exit" mode: watches one client process and records
// how it ended. Returns the exit status, always 0.
int run_exit_observer();

}  // namespace norva::launcher
