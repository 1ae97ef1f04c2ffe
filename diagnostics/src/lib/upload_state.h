// The upload state one process shares between its diagnostics run and the
// upload thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace norva::diagnostics {

struct AccountBinding {
  std::string accountId;
  std::string bearerToken;
};

// Nothing changes these after creation; the upload thread reads them without
// a lock, except the binding, which has a lock of its own.
class UploadState {
 public:
  std::atomic<bool> started{true};
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> bindingRevision{0};

  std::optional<AccountBinding> account_binding() const {
    std::lock_guard lock(binding_mutex_);
    return accountBinding;
  }

 private:
  mutable std::mutex binding_mutex_;
  std::optional<AccountBinding> accountBinding;
};

}  // namespace norva::diagnostics
