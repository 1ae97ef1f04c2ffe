/*
 * Pins which message and diagnostic code an error text leads to, and how that pair becomes what
 * the user reads. A table of texts goes through choose_launcher_message, and the smaller
 * predicates are then tried on their own. Some of the texts are built with
 * describe_release_unavailable, so the combined form the launcher produces is covered as well as
 * plain literals. The last two tests go on to the formatted message, the second one with the
 * language taken from a stored preference file found through an environment variable.
 */
#include "launcher/src/failure/launcher_error_message.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/failure/release_unavailable.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

using shared::MessageId;

// Several texts match more than one rule, so the rows pin the order of the rules and not just
// their wording. "NRV-GFX-005 NRV-GFX-002" must give NRV-GFX-002, though the other code comes
// first in the text. Moving a rule in the list can therefore break a row that looks unrelated to
// it.
TEST(LauncherErrorMessageTest, FirstTestThatHoldsDecides) {
  struct Case {
    // Printed when a row fails, since the message and code alone would not tell which text was
    // tried.
    const char* name;
    std::string text;
    LauncherMessage expected;
  };
  // Holds the phrase of an expired cache inside a longer text. The leading phrase added by
  // describe_release_unavailable has to win, so the row expects version_query_failed and not a
  // message about the embedded cache refusal.
  const std::string kUnavailableExpired = describe_release_unavailable(
      "control plane nao respondeu: timed out", "cache de release expirou; conexao ao control plane e obrigatoria");
  // Message and code are compared together, because one message can carry different codes. A full
  // disk gives update_disk_full with NRV-UPD-004 when the storage label stands in front, and the
  // same message with NRV-STO-001 when it does not.
  const Case cases[] = {
      {"setup code before a graphics code",
       "NRV-SETUP-002: Tovrel sendo usado (NRV-GFX-008)",
       {MessageId::setup_busy, "NRV-SETUP-002"}},
      {"emergency graphics", "calibracao: NRV-GFX-008", {MessageId::emergency_graphics_too_slow, "NRV-GFX-008"}},
      {"graphics mode discarded", "nrv-gfx-009", {MessageId::graphics_mode_discarded, "NRV-GFX-009"}},
      {"startup check before the list", "NRV-GFX-005 NRV-GFX-002", {MessageId::startup_check_failed, "NRV-GFX-002"}},
      {"list order, not text order",
       "falha NRV-GFX-005 e depois NRV-GFX-003",
       {MessageId::graphics_start_failed, "NRV-GFX-003"}},
      {"last listed code", "nrv-gfx-105", {MessageId::graphics_start_failed, "NRV-GFX-105"}},
      {"unlisted graphics codes fall through", "NRV-GFX-013 e NRV-GFX-201", {MessageId::open_failed, "NRV-START-001"}},
      {"clock ahead",
       "issuedAt da resposta de release esta mais de 5 minutos a frente do relogio local",
       {MessageId::clock_mismatch, "NRV-UPD-001"}},
      {"online answer expired", "resposta online de release expirou", {MessageId::clock_mismatch, "NRV-UPD-001"}},
      {"issuedAt without the clock is a security failure",
       "issuedAt da resposta de release invalido",
       {MessageId::update_security_failed, "NRV-UPD-002"}},
      {"another launcher",
       "outra instancia do Tovrel Launcher ja esta ativa",
       {MessageId::already_running, "NRV-START-002"}},
      {"another launcher, old name",
       "outra instancia do Norva Launcher ja esta ativa",
       {MessageId::already_running, "NRV-START-002"}},
      {"unsupported platform",
       "plataforma ou arquitetura ainda nao suportada: arm64",
       {MessageId::incompatible_version, "NRV-START-003"}},
      {"file in use",
       "atualizacao arquivo em uso: nao foi possivel ativar diretorio versionado: busy (os error 32)",
       {MessageId::update_file_busy, "NRV-UPD-004"}},
      {"access denied",
       "atualizacao acesso a arquivo negado: nao foi possivel extrair arquivo: denied (os error 5)",
       {MessageId::update_access_denied, "NRV-UPD-004"}},
      {"labelled disk full",
       "atualizacao sem espaco: nao foi possivel salvar download: There is not enough space on the disk. (os error "
       "112)",
       {MessageId::update_disk_full, "NRV-UPD-004"}},
      {"unlabelled disk full",
       "nao foi possivel salvar download: There is not enough space on the disk. (os error 112)",
       {MessageId::update_disk_full, "NRV-STO-001"}},
      {"unlabelled storage failure",
       "nao foi possivel salvar download: The system cannot find the file. (os error 2)",
       {MessageId::update_prepare_failed, "NRV-UPD-004"}},
      {"Portuguese disk full with accents", "Não há espaço no disco", {MessageId::update_disk_full, "NRV-STO-001"}},
      {"accented capitals are not lowered", "NÃO HÁ ESPAÇO NO DISCO", {MessageId::open_failed, "NRV-START-001"}},
      {"no space left", "write: No space left on device (os error 28)", {MessageId::update_disk_full, "NRV-STO-001"}},
      {"offline authorisation expired", kUnavailableExpired, {MessageId::version_query_failed, "NRV-NET-001"}},
      {"security phrase", "sha-256 do download nao confere", {MessageId::update_security_failed, "NRV-UPD-002"}},
      {"signature", "assinatura da politica de release invalida", {MessageId::update_security_failed, "NRV-UPD-002"}},
      {"no initial version yet",
       "primeira execucao: o canal ainda nao publicou uma versao inicial do Tovrel",
       {MessageId::version_not_available, "NRV-UPD-003"}},
      {"rate limited",
       "download limitado pelo servidor: status 429",
       {MessageId::download_rate_limited, "NRV-NET-001"}},
      {"download refused", "download acesso recusado: status 403", {MessageId::download_refused, "NRV-NET-001"}},
      {"download stalled", "download sem progresso: 30 s", {MessageId::download_failed, "NRV-NET-001"}},
      {"download transport", "download interrompido: reset", {MessageId::download_failed, "NRV-NET-001"}},
      {"control plane refused",
       "control plane recusou a consulta: status 503",
       {MessageId::version_query_failed, "NRV-NET-001"}},
      {"only the word download", "falha no download", {MessageId::services_unreachable, "NRV-NET-001"}},
      {"http without a diagnosis", "erro HTTP desconhecido", {MessageId::services_unreachable, "NRV-NET-001"}},
      {"a network word with a non-network diagnosis",
       "control plane: reparo etapa consulta online: falhou",
       {MessageId::services_unreachable, "NRV-NET-001"}},
      {"reinstall code",
       "NRV-UPD-004: reparo etapa confirmar cliente: falhou",
       {MessageId::reinstall_failed, "NRV-UPD-004"}},
      {"nothing known", "nao foi possivel abrir journal: corrompido", {MessageId::open_failed, "NRV-START-001"}},
      {"empty", "", {MessageId::open_failed, "NRV-START-001"}},
  };
  // A failed row does not stop the loop, so one run shows each text a changed rule affects.
  for (const Case& c : cases) EXPECT_EQ(choose_launcher_message(c.text), c.expected) << c.name;
}

// The helpers have narrower contracts than choose_launcher_message: they get lowered text or a
// classified reason, and an empty result means that another rule has to decide.
TEST(LauncherErrorMessageTest, HelperTests) {
  EXPECT_TRUE(is_disk_full_text("espaço insuficiente"));
  EXPECT_TRUE(is_disk_full_text("nao ha espaco"));
  EXPECT_FALSE(is_disk_full_text("Not enough space"));  // the caller lowers the text first
  // These two reasons belong to the combined message that describe_release_unavailable writes with
  // a leading phrase.
  EXPECT_TRUE(is_offline_cache_reason("release-unavailable-cache-binding"));
  EXPECT_TRUE(is_offline_cache_reason("release-unavailable-cache-expired"));
  // The reason of a cache refusal standing alone does not count, although it speaks of the same
  // expiry.
  EXPECT_FALSE(is_offline_cache_reason("offline-cache-expired"));
  // A stalled download has a diagnosis, but not a storage one, so the function leaves the text to
  // the network rules.
  EXPECT_EQ(storage_failure_message("download sem progresso"), std::nullopt);
  // The text is classified as offline-cache-expired, which is no network diagnosis, so the general
  // answer is given.
  EXPECT_EQ(network_failure_message("cache de release expirou"), MessageId::services_unreachable);
  // The blanks round the refusal must not matter: they are trimmed before the comparison, the
  // leading phrase is still written, and the whole text counts as a failed version query.
  EXPECT_EQ(network_failure_message(describe_release_unavailable(
                "control plane nao respondeu", " resposta de release pertence a outra instalacao ou build ")),
            MessageId::version_query_failed);
}

// The localised message has a blank line of its own between its two paragraphs. The one before the
// label is added by the formatting.
TEST(LauncherErrorMessageTest, MessageBlankLineLabelAndCode) {
  const LauncherMessage message{MessageId::download_rate_limited, "NRV-NET-001"};
  EXPECT_EQ(format_launcher_message(message, shared::Language::english),
            "The server temporarily limited download attempts.\n\nWait a few minutes before trying again."
            "\n\nDiagnostic code: NRV-NET-001");
  // Message and label change with the language, while the code stays the same so that it can be
  // looked up whatever the user reads.
  EXPECT_EQ(format_launcher_message(message, shared::Language::spanish),
            "El servidor limitó temporalmente los intentos de descarga.\n\nEspera unos minutos antes de volver a "
            "intentarlo.\n\nCódigo de diagnóstico: NRV-NET-001");
}

// describe_launcher_error asks for the language itself: the client's stored preference, here in
// a private application-data folder.
TEST(LauncherErrorMessageTest, DescribesInTheResolvedLanguage) {
  namespace fs = std::filesystem;
  // A new name for each run keeps a preference left by another run from deciding the language.
  const fs::path root = fs::temp_directory_path() / base::new_prefixed_id("norva-appdata");
  // This has to be the folder the language lookup reads below the application-data root. With
  // another path the stored preference would not be found.
  const fs::path config = root / "Roaming" / "Quillet" / "Quillet Native Ambervoltic" / "config";
  ASSERT_TRUE(platform::create_directories(config).has_value());
  // A regional tag is stored on purpose of the check below: es-AR has to end in the Spanish texts.
  ASSERT_TRUE(
      base::replace_file_atomically(config / "language.json", R"({"schema_version":1,"locale":"es-AR"})").has_value());
  // Read before the variable is changed, so that it can be put back for the tests that follow in
  // this process.
  const std::string saved = platform::get_environment_variable("NORVA_TEST_APPDATA").value_or("");
  ASSERT_TRUE(platform::set_environment_variable("NORVA_TEST_APPDATA", platform::path_to_utf8(root)).has_value());

  // The text matches no rule and falls through to open_failed with NRV-START-001, which leaves the
  // language as the thing under test. The call must come before the folder is removed, because the
  // preference is read from there.
  const std::string text = describe_launcher_error("algo deu errado");

  (void)platform::set_environment_variable("NORVA_TEST_APPDATA", saved);
  (void)platform::remove_tree(root);
  // Both the message and the label must be Spanish, which shows that one resolved language is used
  // for the whole text.
  EXPECT_EQ(
      text,
      "No se pudo abrir Tovrel.\n\nInténtalo de nuevo en unos instantes.\n\nCódigo de diagnóstico: NRV-START-001");
}

}  // namespace
}  // namespace norva::launcher
