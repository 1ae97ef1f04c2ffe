// The exit observer: the "--observe-native-exit" mode of the launcher, and the hand-over through
// which a successful run leaves a watcher behind for the client it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/pipe.h"

namespace norva::launcher {

// Reads the Spec from standard input, proves the watched process is the one it names, answers
// "ready", waits for its end and records a non-zero exit. Every failure ends it silently; the
// exit status is always 0.
int run_exit_observer();

struct ObserverHandOver {
  bool ready = false;                      // the observer answered "ready" and keeps running
  std::optional<uint32_t> terminatedWith;  // a started observer that did not answer was ended
};

// Starts the armed observer, if any, and hands it the Spec; waits at most 3 seconds for "ready".
ObserverHandOver hand_over_exit_observer();

// Starts `program` with "--observe-native-exit" and hands it `spec_text`.
ObserverHandOver start_exit_observer(const std::filesystem::path& program, const std::string& spec_text);

// Body of the "exit-observer-attach" thread: writes the Spec, closes the observer's input and
// reads exactly five bytes of its answer. True only for "ready".
bool attach_exit_observer(const std::string& spec_text, platform::PipeWriter input, platform::PipeReader output);

}  // namespace norva::launcher
