/*
 * Checks, writes and reads the description of a client handed to its observer, and waits for that
 * client's exit code. Writing and reading enforce only the size limit and the record's form.
 * Neither calls is_valid_observer_spec, so a caller that relies on the fields' rules has to run it
 * as a step of its own.
 */
#include "launcher/src/boot/observer_handover.h"

#include "base/files/safe_path.h"

namespace norva::launcher {

namespace {

bool all_of(std::string_view text, std::string_view extra) {
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool valid_directory(std::string_view directory) {
  base::WindowsPathComponents parts = base::split_windows_path(directory);
#ifdef _WIN32
  const bool absolute = !parts.prefix.empty() && parts.has_root;
#else
  const bool absolute = parts.prefix.empty() && directory.starts_with('/');
#endif
  // The last component must be "diagnostics" in exactly this case; a root alone has no component
  // and is refused.
  return absolute && !parts.parts.empty() && parts.parts.back() == "diagnostics";
}

bool valid_run(std::string_view run) {
  // 36 is the four characters of "run_" and 32 lowercase hex digits.
  if (run.size() != 36 || !run.starts_with("run_")) return false;
  for (char c : run.substr(4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_valid_observer_spec(const Spec& spec) {
  if (spec.pid == 0 || spec.created == 0) return false;
  if (!valid_directory(spec.directory) || !valid_run(spec.run)) return false;
  // The prefix counts towards the length, so at least eight characters must follow "install_".
  if (!spec.installation.starts_with("install_") || spec.installation.size() < 16 || spec.installation.size() > 128 ||
      !all_of(spec.installation, "_-"))
    return false;
  if (spec.build.empty() || spec.build.size() > 128 || !all_of(spec.build, "-._")) return false;
  if (!diagnostics::is_graphics_backend_id(spec.backend)) return false;
  if (spec.checkpoint != "boot-confirmed" && spec.checkpoint != "boot-deferred") return false;
  // A missing startup context is accepted; one that is present must be valid.
  return !spec.startup || diagnostics::validate_startup_context(*spec.startup);
}

base::Result<std::string> write_observer_spec(const Spec& spec) {
  auto text = json::to_json(spec);
  if (!text) return text;
  if (text->size() > kMaxObserverSpecBytes) return base::fail("especificacao do observador excede 8192 bytes");
  return text;
}

base::Result<Spec> read_observer_spec(std::string_view input) {
  // Checked before parsing, and surrounding blanks count towards the limit.
  if (input.size() > kMaxObserverSpecBytes) return base::fail("especificacao do observador excede 8192 bytes");
  return json::read_record<Spec>(input);
}

std::optional<uint32_t> wait_for_process_exit_code(platform::Process& process) {
  auto code = process.wait();
  if (!code) return std::nullopt;
  return *code;
}

}  // namespace norva::launcher
