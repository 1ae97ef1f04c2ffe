// A calibration without processes: a data folder, a test clock, an open window and scripted
// runners that answer from tables and move the clock by what a run would cost.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "shared/src/progress_window.h"

namespace norva::launcher::test {

// Keeps only the adapter of the candidate, which is built for dx12.
inline GraphicsAdapterCandidate gpu(std::string selector, std::string kind = "discrete", bool hardware = true) {
  return calibration_candidate(kBackendDx12, std::move(selector), std::move(kind), hardware).adapter;
}

// The error stream without the headless window's "[progress] ..." lines.
inline std::string without_progress_lines(const std::string& text) {
  // Each piece includes its newline, so kept lines come out unchanged; a last line without one
  // runs to the end of the text.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // 11 is the length of "[progress] ". A line shorter than that compares as different and is
    // kept.
    if (text.compare(start, 11, "[progress] ") != 0) out.append(text, start, end - start);
    start = end;
  }
  return out;
}

// A test fills adapters_ or sets a script, creates a session() and afterwards reads discovered_,
// discovery_limits_ and measured_ to see which runs were asked for and in what order.
class CalibrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new id for each test keeps the folders of different tests apart.
    root_ = std::filesystem::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-calib"));
    app_ = root_ / "app";
    data_ = root_ / "data";
    std::filesystem::create_directories(app_);
    std::filesystem::create_directories(data_);
    (void)test_hooks::take_shown_calibration_statuses();
    // The hooks outlive a single test, so leftovers are cleared before the test as well as after
    // it.
    test_hooks::set_journal_write_fault(std::nullopt);
  }
  void TearDown() override {
    // A fault left set would also reach tests that do not use this fixture.
    test_hooks::set_journal_write_fault(std::nullopt);
    (void)platform::remove_tree(root_);
  }

  // The lambdas capture `this`, so a session holding them must not be used after the fixture is
  // gone. Both record the call and move the clock before a script answers, so a run that the
  // script lets fail is still listed and still costs its time.
  CalibrationRunners runners() {
    CalibrationRunners r;
    r.discovery = [this](const std::filesystem::path&, const std::filesystem::path&, const InstalledBuild&,
                         GraphicsBackend backend, const shared::ProgressWindowState&, base::MonotonicTime limit,
                         std::chrono::milliseconds run) -> base::Result<GraphicsDiscoveryOutcome> {
      discovered_.push_back(backend);
      discovery_limits_.push_back(limit);
      // Every discovery run is expected to get 35 seconds; a different value fails the test but
      // lets the run go on.
      EXPECT_EQ(run, std::chrono::milliseconds(35'000));
      clock_.advance(discovery_cost_);
      if (discovery_script_) return discovery_script_(backend);
      // A backend the test never filled gets an empty list here and so answers "no-adapter".
      const auto& adapters = adapters_[backend];
      // Reported and kept counts are equal in this default answer; a case where they differ needs
      // discovery_script_.
      return make_discovery_outcome(backend, adapters.empty() ? "no-adapter" : "available", std::nullopt,
                                    adapters.size(), adapters);
    };
    r.measurement = [this](const std::filesystem::path&, const std::filesystem::path&, const InstalledBuild&,
                           const shared::ProgressWindowState&,
                           const MeasurementRunRequest& request) -> base::Result<MeasurementRunResult> {
      measured_.push_back({request.backend, request.adapter->selector, request.sampleCount});
      clock_.advance(measurement_cost_);
      if (measurement_script_) return measurement_script_(request);
      // Backend, selector, kind and sample count are copied from the request, so the report
      // describes the very run that was asked for.
      Report r = fast(report(std::string(backend_name(request.backend)), request.adapter->selector));
      r.adapterKind = request.adapter->kind;
      r.sampleCount = request.sampleCount;
      return MeasurementRunResult{"confirmed", {ReportReadKind::report, r}, false};
    };
    return r;
  }

  // Each call builds a new session over the same folders, window and budget, so files left by an
  // earlier session are still there for the next.
  std::unique_ptr<CalibrationSession> session(shared::Language language = shared::Language::english) {
    auto s = std::make_unique<CalibrationSession>(app_, data_, build_, window_, budget_, runners(),
                                                  calibration_texts(language));
    return s;
  }

  // One measurement run as the scripted runner saw it.
  struct Measured {
    GraphicsBackend backend;
    std::string selector;
    uint32_t samples;
    bool operator==(const Measured&) const = default;
  };

  // Members are initialised in the order they are declared: the test clock must come before t0_,
  // and t0_ before budget_, or the budget would not count from the test's time.
  base::ScopedTestClock clock_{1'700'000'000'000};
  base::MonotonicTime t0_ = base::monotonic_now();
  CalibrationBudget budget_ = make_calibration_budget(t0_);
  shared::ProgressWindow window_ = shared::start_progress_window("Tovrel", "", true);
  std::filesystem::path root_, app_, data_;
  InstalledBuild build_{"1.2.3", "build-7", "versions/build-7", "Tovrel.exe"};

  std::map<GraphicsBackend, std::vector<GraphicsAdapterCandidate>> adapters_;
  std::function<base::Result<GraphicsDiscoveryOutcome>(GraphicsBackend)> discovery_script_;
  std::function<base::Result<MeasurementRunResult>(const MeasurementRunRequest&)> measurement_script_;
  // With these costs two discoveries and three measurements move the clock by 26 seconds; raising
  // them uses up the budget sooner.
  std::chrono::milliseconds discovery_cost_{1'000};
  std::chrono::milliseconds measurement_cost_{8'000};
  std::vector<GraphicsBackend> discovered_;
  // Filled together with discovered_, so equal positions belong to the same run.
  std::vector<base::MonotonicTime> discovery_limits_;
  std::vector<Measured> measured_;
};

}  // namespace norva::launcher::test
