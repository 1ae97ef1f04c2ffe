/*
 * Checks the label that classify_storage_io_error puts in front of a storage failure, and then
 * what the failure rules make of the finished text. The label may come from the system's code or
 * from the kind of the error, so the table varies the two separately. Errors with no label keep
 * their context and cause, and are still classified by the operation named in the text.
 */
#include "launcher/src/failure/storage_io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/src/failure/failure_classification.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

using base::OsErrorKind;

// The separator is part of the expected label, so a row without a label expects no stray colon at
// the start.
constexpr std::string_view kDenied = "atualizacao acesso a arquivo negado: ";
constexpr std::string_view kFull = "atualizacao sem espaco: ";
constexpr std::string_view kBusy = "atualizacao arquivo em uso: ";

// Either sign is enough. Code 10013 has kind other and is labelled by its code, while the made
// errors below have codes outside the lists and are labelled by their kind.
TEST(StorageIoErrorTest, LabelFollowsTheSystemsCodeOrTheErrorsKind) {
  struct Case {
    const char* name;
    int64_t code;
    OsErrorKind kind;
    std::string_view label;
  };
  // The system rows differ by platform because the code lists do; the rows with made codes run on
  // both.
  const Case cases[] = {
#ifdef _WIN32
      {"access denied", 5, OsErrorKind::access_denied, kDenied},
      {"socket access denied", 10013, OsErrorKind::other, kDenied},
      {"handle disk full", 39, OsErrorKind::disk_full, kFull},
      {"disk full", 112, OsErrorKind::disk_full, kFull},
      {"sharing violation", 32, OsErrorKind::sharing_violation, kBusy},
      {"lock violation", 33, OsErrorKind::lock_violation, kBusy},
      {"file not found", 2, OsErrorKind::not_found, {}},
#else
      {"EACCES", EACCES, OsErrorKind::access_denied, kDenied},
      {"EPERM", EPERM, OsErrorKind::access_denied, kDenied},
      {"ENOSPC", ENOSPC, OsErrorKind::disk_full, kFull},
      {"EDQUOT", EDQUOT, OsErrorKind::disk_full, kFull},
      {"EBUSY", EBUSY, OsErrorKind::sharing_violation, kBusy},
      {"ETXTBSY", ETXTBSY, OsErrorKind::sharing_violation, kBusy},
      {"ENOENT", ENOENT, OsErrorKind::not_found, {}},
#endif
      // Errors made with a kind, as a test's injected fault is, whatever their code.
      {"made denied", 900001, OsErrorKind::access_denied, kDenied},
      {"made full", 900002, OsErrorKind::disk_full, kFull},
      {"made sharing", 900003, OsErrorKind::sharing_violation, kBusy},
      {"made lock", 900004, OsErrorKind::lock_violation, kBusy},
      {"made other", 900005, OsErrorKind::other, {}},
  };
  for (const Case& c : cases) {
    const base::Error error = base::Error::from_os({c.code, c.kind, "falhou"});
    // Shows the full order of the segments: label, context, then the error with its code. For code
    // 900002 this begins with the disk-full label and ends in "falhou (os error 900002)".
    const std::string expected =
        std::string(c.label) + "nao foi possivel salvar download: falhou (os error " + std::to_string(c.code) + ")";
    EXPECT_EQ(classify_storage_io_error("nao foi possivel salvar download", error), expected) << c.name;
  }
}

// Without a system error there is nothing to take a label from, so the text is just context and
// message.
TEST(StorageIoErrorTest, ErrorWithoutSystemCodeAndItsContextsAreKept) {
  base::Error error("arquivo excede o limite de 10 bytes");
  EXPECT_EQ(classify_storage_io_error("nao foi possivel abrir pacote", error),
            "nao foi possivel abrir pacote: arquivo excede o limite de 10 bytes");

  // A real failed open, so the code and wording are those of the system the test runs on.
  auto missing = platform::File::open("/nao/existe/norva-storage-test", {});
  ASSERT_FALSE(missing.has_value());
  const std::string text = classify_storage_io_error("nao foi possivel abrir pacote", missing.error());
  EXPECT_EQ(text, "nao foi possivel abrir pacote: " + missing.error().to_string());
  // No label is needed here: the operation at the start of the text is enough for the general
  // storage reason and its checkpoint.
  EXPECT_EQ(classify_failure_text(text),
            (FailureDiagnosis{"NRV-UPD-004", "update-storage-failed", "update-package-read"}));
}

// What the label is for: the rules read the label, and the operation right after it.
TEST(StorageIoErrorTest, LabelledTextClassifiesWithTheOperationsCheckpoint) {
  // The kind is given as well as the code, so the label appears on systems where 112 is not in the
  // list.
  const base::Error full =
      base::Error::from_os({112, OsErrorKind::disk_full, "There is not enough space on the disk."});
  // The label decides the reason, update-disk-full, and the operation after it decides the
  // checkpoint, update-extract-sync. Losing either segment would lose one of the two.
  EXPECT_EQ(classify_failure_text(classify_storage_io_error("nao foi possivel sincronizar arquivo extraido", full)),
            (FailureDiagnosis{"NRV-UPD-004", "update-disk-full", "update-extract-sync"}));
  // A lock violation shares its label with a sharing violation, so both are read as a busy file.
  const base::Error busy = base::Error::from_os({33, OsErrorKind::lock_violation, "locked"});
  EXPECT_EQ(classify_failure_text(classify_storage_io_error("nao foi possivel criar a area de auto-update", busy)),
            (FailureDiagnosis{"NRV-UPD-004", "update-file-busy", "update-create-directory"}));
}

}  // namespace
}  // namespace norva::launcher
