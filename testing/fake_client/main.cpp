// A stand-in for the game client. A test scripts it through the file named by FAKE_CLIENT_SCRIPT
// (outside the launch contract's variable families, so the launcher passes it on): one command a
// line, run in order. "{pid}", "{token}" and "{build}" in an argument, and in the file's name, become
// the process id and the contract's NORVA_BOOT_TOKEN and NORVA_BOOT_BUILD_ID, so each build may
// have a script of its own.
//
//   dump <path>              the working folder, the argument count and every variable of the
//                            NORVA_, QUILLET_ and FERROSK_ families, sorted, one a line
//   stage <json>             appends the line to NORVA_BOOT_STAGE_LOG
//   receipt                  writes a boot receipt to NORVA_BOOT_RECEIPT
//   receipt-text <text>      writes the text as the receipt
//   stop-receipt <outcome>   writes a stop receipt
//   panic <area> <file> <line> <column>   writes the panic receipt "panic.json" in NORVA_DIAGNOSTICS_DIR
//   lock                     takes the client's instance lock for FERROSK_PROFILE until the end
//   print <text>             writes the text to standard output
//   print-error <text>       writes the text to standard error
//   read-stdin               reads standard input to its end
//   pid-file <path>          writes the process id and a line break to the file
//   wait-file <path>         waits (at most 120 s) until the file exists
//   hang                     waits 60 s (tests end it sooner; a forgotten one must not stall the run)
//   exit <code>              ends with the code (decimal or 0x hex; 32 bits on Windows)
//
// Started as a calibration worker (NORVA_GRAPHICS_CALIBRATION_WORKER "1"), the same file holds a
// worker script instead. The run is a probe when NORVA_GRAPHICS_COMPATIBILITY_REPORT is set,
// discovery when NORVA_GRAPHICS_CALIBRATION_DISCOVERY is "1", otherwise measurement.
//
//   log <path>               every start appends to this file first: a line "start mode=..
//                            backend=.. selector=.. kind=.. samples=.. recovery=.. pid=..", then
//                            "cwd=<folder>", "env NAME=VALUE" for each variable of the three
//                            families (sorted), and "end"
//   when <mode> <backend> <selector> <samples> <nth> do <step> | <step> ...
//                            the first rule that matches runs its steps; "*" matches anything,
//                            <nth> counts the starts in the log, this one included
// Steps, on the report path (NORVA_GRAPHICS_CALIBRATION_REPORT):
//   copy <file>              copies the prepared file there
//   copy-head <n> <file>     only its first n bytes
//   copy-append <word> <file>  the file followed by the word
//   copy-from <folder>       the file of that folder named like the report
//   hold                     keeps the report open without sharing until the end (Windows)
//   sleep <ms> | exit <code> | crash | hang
// With no matching rule the worker exits 0 without writing.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_io.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"
#include "shared/src/application_folders.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using norva::platform::path_from_utf8;

[[noreturn]] void end_with(uint32_t code) {
  std::fflush(nullptr);
#ifdef _WIN32
  ::ExitProcess(code);
#else
  ::_exit(static_cast<int>(code & 0xff));
#endif
}

std::string env(const char* name) { return norva::platform::get_environment_variable(name).value_or(""); }

std::string expand(std::string text) {
  const std::pair<std::string, std::string> values[] = {
      {"{pid}", std::to_string(norva::platform::current_process_id())},
      {"{token}", env("NORVA_BOOT_TOKEN")},
      {"{build}", env("NORVA_BOOT_BUILD_ID")}};
  for (const auto& [key, value] : values) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

bool write_file(const std::string& path, const std::string& text, bool append) {
  auto file = norva::platform::File::open(
      path_from_utf8(path),
      {.access = norva::platform::FileAccess::write,
       .creation = append ? norva::platform::Creation::open_always : norva::platform::Creation::create_always});
  if (!file) return false;
  if (append) {
    auto size = file->size();
    if (!size || !file->seek(*size)) return false;
  }
  return file->write_all(text) && file->flush();
}

bool in_contract_family(const std::string& entry) {
  std::string upper = entry.substr(0, entry.find('='));
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper.starts_with("NORVA_") || upper.starts_with("QUILLET_") || upper.starts_with("FERROSK_");
}

bool dump(const std::string& path, int argument_count) {
  std::string out = "cwd=" + norva::platform::path_to_utf8(fs::current_path()) + "\n";
  out += "args=" + std::to_string(argument_count) + "\n";
  std::vector<std::string> entries;
  for (const std::string& entry : norva::platform::current_environment()) {
    if (in_contract_family(entry)) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) out += entry + "\n";
  return write_file(path, out, false);
}

// "panic.json" in the diagnostics folder of the contract, which the client makes when it is missing.
std::string panic_receipt_path() {
  const fs::path folder = path_from_utf8(env("NORVA_DIAGNOSTICS_DIR"));
  (void)norva::platform::create_directories(folder);
  return norva::platform::path_to_utf8(folder / "panic.json");
}

std::optional<norva::platform::File> take_instance_lock() {
  auto folders = norva::shared::resolve_ambervoltic_app_dirs("", "Quillet", "Quillet Native");
  if (!folders) return std::nullopt;
  (void)norva::platform::create_directories(folders->config);
  auto file = norva::platform::File::open(
      folders->config / path_from_utf8("instance." + env("FERROSK_PROFILE") + ".lock"),
      {.access = norva::platform::FileAccess::read_write, .creation = norva::platform::Creation::open_always});
  if (!file || !file->try_lock_exclusive()) return std::nullopt;
  return std::move(*file);
}

uint32_t parse_code(const std::string& text) {
  if (text.starts_with("0x")) return static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
  return static_cast<uint32_t>(std::stol(text));
}

[[noreturn]] void crash() {
  std::fflush(nullptr);
#ifdef _WIN32
  // The code of an access violation; a real fault would start Wine's debugger.
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
#else
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
#endif
  end_with(92);
}

std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(by); at != std::string::npos; at = text.find(by, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + by.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

struct WorkerStart {
  std::string mode, backend, selector, kind, samples, recovery;
  fs::path report;
};

WorkerStart describe_start() {
  WorkerStart start;
  start.mode = !env("NORVA_GRAPHICS_COMPATIBILITY_REPORT").empty()  ? "probe"
               : env("NORVA_GRAPHICS_CALIBRATION_DISCOVERY") == "1" ? "discovery"
                                                                    : "measure";
  start.backend = env("NORVA_GRAPHICS_BOOT_BACKEND");
  start.selector = env("NORVA_GRAPHICS_ADAPTER_SELECTOR");
  start.kind = env("NORVA_GRAPHICS_ADAPTER_KIND");
  start.samples = env("NORVA_GRAPHICS_CALIBRATION_AA_SAMPLES");
  start.recovery = env("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY");
  start.report = path_from_utf8(env("NORVA_GRAPHICS_CALIBRATION_REPORT"));
  return start;
}

// Appends this start to the log; the number of starts logged so far, this one included.
size_t log_start(const std::string& log, const WorkerStart& start) {
  std::string out = "start mode=" + start.mode + " backend=" + start.backend + " selector=" + start.selector +
                    " kind=" + start.kind + " samples=" + start.samples + " recovery=" + start.recovery +
                    " pid=" + std::to_string(norva::platform::current_process_id()) + "\n";
  out += "cwd=" + norva::platform::path_to_utf8(fs::current_path()) + "\n";
  std::vector<std::string> entries;
  for (const std::string& entry : norva::platform::current_environment()) {
    if (in_contract_family(entry)) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) out += "env " + entry + "\n";
  out += "end\n";
  if (!write_file(log, out, true)) end_with(91);
  auto text = norva::base::read_file_capped(path_from_utf8(log), 1 << 24);
  if (!text) end_with(91);
  size_t count = 0;
  for (size_t at = 0; (at = text->find("start mode=", at)) != std::string::npos; ++at) {
    if (at == 0 || (*text)[at - 1] == '\n') ++count;
  }
  return count;
}

bool field_matches(const std::string& pattern, const std::string& value) { return pattern == "*" || pattern == value; }

bool copy_to_report(const fs::path& report, const std::string& from, std::optional<size_t> head,
                    const std::string& tail) {
  auto bytes = norva::base::read_file_capped(path_from_utf8(from), 1 << 26);
  if (!bytes) return false;
  if (head) bytes->resize(std::min(*head, bytes->size()));
  return write_file(norva::platform::path_to_utf8(report), *bytes + tail, false);
}

bool run_worker_step(const std::string& step, const WorkerStart& start, std::optional<norva::platform::File>& held) {
  const size_t blank = step.find(' ');
  const std::string name = step.substr(0, blank);
  const std::string arg = blank == std::string::npos ? "" : step.substr(blank + 1);
  if (name == "copy") return copy_to_report(start.report, arg, std::nullopt, "");
  if (name == "copy-head") {
    const size_t cut = arg.find(' ');
    return cut != std::string::npos &&
           copy_to_report(start.report, arg.substr(cut + 1), std::stoul(arg.substr(0, cut)), "");
  }
  if (name == "copy-append") {
    const size_t cut = arg.find(' ');
    return cut != std::string::npos &&
           copy_to_report(start.report, arg.substr(cut + 1), std::nullopt, arg.substr(0, cut));
  }
  if (name == "copy-from") {
    return copy_to_report(start.report, norva::platform::path_to_utf8(path_from_utf8(arg) / start.report.filename()),
                          std::nullopt, "");
  }
  if (name == "hold") {
    auto file =
        norva::platform::File::open(start.report, {.share_read = false, .share_write = false, .share_delete = false});
    if (!file) return false;
    held = std::move(*file);
    return true;
  }
  if (name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(arg)));
    return true;
  }
  if (name == "exit") end_with(parse_code(arg));
  if (name == "crash") crash();
  if (name == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return true;
  }
  return false;
}

[[noreturn]] void run_worker(const std::string& script) {
  const WorkerStart start = describe_start();
  std::optional<norva::platform::File> held;
  size_t nth = 0;
  for (std::string line : split(script, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("log ")) nth = log_start(line.substr(4), start);
  }
  for (std::string line : split(script, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("when ")) continue;
    const size_t body = line.find(" do ");
    if (body == std::string::npos) end_with(91);
    const std::vector<std::string> fields = split(line.substr(5, body - 5), " ");
    if (fields.size() != 5) end_with(91);
    if (!field_matches(fields[0], start.mode) || !field_matches(fields[1], start.backend) ||
        !field_matches(fields[2], start.selector) || !field_matches(fields[3], start.samples) ||
        !field_matches(fields[4], std::to_string(nth)))
      continue;
    for (const std::string& step : split(line.substr(body + 4), " | ")) {
      if (!run_worker_step(step, start, held)) end_with(91);
    }
    end_with(0);
  }
  end_with(0);
}

}  // namespace

int main(int argc, char**) {
  auto script = norva::base::read_file_capped(path_from_utf8(expand(env("FAKE_CLIENT_SCRIPT"))), 1 << 20);
  if (!script) end_with(90);
  if (env("NORVA_GRAPHICS_CALIBRATION_WORKER") == "1") run_worker(*script);
  std::optional<norva::platform::File> instance_lock;
  size_t start = 0;
  while (start < script->size()) {
    size_t end = script->find('\n', start);
    if (end == std::string::npos) end = script->size();
    std::string line = script->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : expand(line.substr(blank + 1));
    const std::string pid = std::to_string(norva::platform::current_process_id());
    bool ok = true;
    if (command == "dump") {
      ok = dump(arg, argc - 1);
    } else if (command == "stage") {
      ok = write_file(env("NORVA_BOOT_STAGE_LOG"), arg + "\n", true);
    } else if (command == "receipt") {
      ok = write_file(env("NORVA_BOOT_RECEIPT"),
                      "{\"schemaVersion\":1,\"token\":\"" + env("NORVA_BOOT_TOKEN") + "\",\"buildId\":\"" +
                          env("NORVA_BOOT_BUILD_ID") + "\",\"processId\":" + pid + "}",
                      false);
    } else if (command == "receipt-text") {
      ok = write_file(env("NORVA_BOOT_RECEIPT"), arg, false);
    } else if (command == "stop-receipt") {
      ok = write_file(env("NORVA_BOOT_RECEIPT"),
                      "{\"schemaVersion\":2,\"token\":\"" + env("NORVA_BOOT_TOKEN") + "\",\"buildId\":\"" +
                          env("NORVA_BOOT_BUILD_ID") + "\",\"processId\":" + pid + ",\"outcome\":\"" + arg + "\"}",
                      false);
    } else if (command == "panic") {
      char area[8] = {};
      unsigned long long file = 0;
      unsigned line_no = 0, column = 0;
      ok = std::sscanf(arg.c_str(), "%7s %llu %u %u", area, &file, &line_no, &column) == 4 &&
           write_file(panic_receipt_path(),
                      "{\"schemaVersion\":1,\"buildId\":\"" + env("NORVA_BOOT_BUILD_ID") + "\",\"token\":\"" +
                          env("NORVA_BOOT_TOKEN") + "\",\"processId\":" + pid + ",\"site\":{\"area\":\"" + area +
                          "\",\"file\":" + std::to_string(file) + ",\"line\":" + std::to_string(line_no) +
                          ",\"column\":" + std::to_string(column) + "}}",
                      false);
    } else if (command == "lock") {
      instance_lock = take_instance_lock();
      ok = instance_lock.has_value();
    } else if (command == "print") {
      ok = norva::platform::write_standard_output(arg).has_value();
    } else if (command == "print-error") {
      ok = norva::platform::write_standard_error(arg).has_value();
    } else if (command == "read-stdin") {
      ok = norva::platform::read_standard_input(1 << 20).has_value();
    } else if (command == "pid-file") {
      ok = write_file(arg, pid + "\n", false);
    } else if (command == "wait-file") {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!fs::exists(path_from_utf8(arg)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (command == "hang") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (command == "exit") {
      end_with(parse_code(arg));
    } else {
      ok = false;
    }
    if (!ok) end_with(91);  // a step the test asked for could not be done
  }
  end_with(0);
}
