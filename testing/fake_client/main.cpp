// A stand-in for the game client. A test scripts it through the file named by FAKE_CLIENT_SCRIPT
// (outside the launch contract's variable families, so the launcher passes it on): one command a
// line, run in order. "{pid}", "{token}" and "{build}" in an argument become the process id and the
// contract's NORVA_BOOT_TOKEN and NORVA_BOOT_BUILD_ID.
//
//   dump <path>              the working folder, the argument count and every variable of the
//                            NORVA_, QUILLET_ and FERROSK_ families, sorted, one a line
//   stage <json>             appends the line to NORVA_BOOT_STAGE_LOG
//   receipt                  writes a boot receipt to NORVA_BOOT_RECEIPT
//   receipt-text <text>      writes the text as the receipt
//   stop-receipt <outcome>   writes a stop receipt
//   panic <area> <file> <line> <column>   writes the panic receipt beside the boot receipt
//   lock                     takes the client's instance lock for FERROSK_PROFILE until the end
//   print <text>             writes the text to standard output
//   print-error <text>       writes the text to standard error
//   read-stdin               reads standard input to its end
//   wait-file <path>         waits (at most 120 s) until the file exists
//   hang                     waits 60 s (tests end it sooner; a forgotten one must not stall the run)
//   exit <code>              ends with the code (decimal or 0x hex; 32 bits on Windows)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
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
      path_from_utf8(path), {.access = norva::platform::FileAccess::write,
                             .creation = append ? norva::platform::Creation::open_always
                                                : norva::platform::Creation::create_always});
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

std::string receipt_path_with(std::string_view extension) {
  fs::path path = path_from_utf8(env("NORVA_BOOT_RECEIPT"));
  return norva::platform::path_to_utf8(path.replace_extension(path_from_utf8(extension)));
}

std::optional<norva::platform::File> take_instance_lock() {
  auto folders = norva::shared::resolve_ambervoltic_app_dirs("", "Quillet", "Quillet Native");
  if (!folders) return std::nullopt;
  (void)norva::platform::create_directories(folders->config);
  auto file = norva::platform::File::open(folders->config / path_from_utf8("instance." + env("FERROSK_PROFILE") + ".lock"),
                                          {.access = norva::platform::FileAccess::read_write,
                                           .creation = norva::platform::Creation::open_always});
  if (!file || !file->try_lock_exclusive()) return std::nullopt;
  return std::move(*file);
}

uint32_t parse_code(const std::string& text) {
  if (text.starts_with("0x")) return static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
  return static_cast<uint32_t>(std::stol(text));
}

}  // namespace

int main(int argc, char**) {
  auto script = norva::base::read_file_capped(path_from_utf8(env("FAKE_CLIENT_SCRIPT")), 1 << 20);
  if (!script) end_with(90);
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
           write_file(receipt_path_with("panic.json"),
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
