// The receipt file of a boot token, "receipts/<token>.json" under the launcher data folder: the
// client's boot receipt, or a stop receipt that ends an attempt without a confirmation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxBootReceiptBytes = 4096;
inline constexpr std::string_view kInvalidStopReceipt = "recibo de interrupcao de boot invalido";

struct BootReceipt {
  uint32_t schemaVersion = 0;
  std::string token;
  std::string buildId;
  std::optional<uint32_t> processId;
  bool operator==(const BootReceipt&) const = default;
};
NORVA_RECORD(BootReceipt, schemaVersion, token, buildId, processId);
NORVA_RECORD_DEFAULTED(BootReceipt, processId);

struct ClientBootStopReceipt {
  uint32_t schemaVersion = 0;
  std::string token;
  std::string buildId;
  uint32_t processId = 0;
  std::string outcome;  // "deferred", "not-started", "incomplete", "cancelled"
  bool operator==(const ClientBootStopReceipt&) const = default;
};
NORVA_RECORD(ClientBootStopReceipt, schemaVersion, token, buildId, processId, outcome);

// "<launcher_root>/receipts/<token>.json".
std::filesystem::path boot_receipt_path(const std::filesystem::path& launcher_root, std::string_view token);

// The whole file when it opens with full sharing and holds at most 4096 bytes; nothing otherwise.
std::optional<std::string> read_receipt_bytes(const std::filesystem::path& receipt_path);

// Only parses; the values are judged by the callers.
base::Result<BootReceipt> read_boot_receipt(std::string_view content);
std::optional<ClientBootStopReceipt> read_boot_stop_receipt(const std::filesystem::path& receipt_path);

// The launcher's stop receipts ("cancelled", "incomplete", "not-started"), written through
// "<token>.tmp" and moved over the receipt in one step.
base::Result<void> write_boot_stop_receipt(const std::filesystem::path& launcher_root, std::string_view token,
                                           std::string_view build_id, uint32_t process_id,
                                           std::string_view outcome);

}  // namespace norva::launcher
