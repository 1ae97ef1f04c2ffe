// The failure rules recognise failures by the exact texts other parts of the launcher produce.
// These tests take those texts where the code writes them, so a reworded message that the
// rules no longer recognise shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/failure/failure_classification.h"
#include "launcher/src/install/package_manifest.h"
#include "platform/fs.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

// Reads a source file of this tree, at most 1 MiB (1 << 20 bytes). A file that cannot be read
// fails the test here and gives an empty text, in which the later searches find nothing either.
std::string source_text(const std::string& relative) {
  auto text = base::read_file_capped(fs::path(NORVA_SOURCE_DIR) / relative, 1 << 20);
  EXPECT_TRUE(text.has_value()) << relative;
  return text.value_or("");
}

std::string reason_of(std::string_view text) {
  const auto diagnosis = classify_failure_text(text);
  return diagnosis ? diagnosis->reason : "<none>";
}

// Each phrase is checked twice: it must still stand in the source that produces it, and the rules
// must still give it the listed reason. Changing the wording on one side only then fails one of
// the two checks.
TEST(TreeTextsTest, ReleasePolicyRefusalsAreClassified) {
  struct Case {
    // Must be copied exactly, with a closing ": " where the source has one.
    const char* literal;  // as the source writes it
    const char* reason;
  };
  const Case cases[] = {
      {"issuedAt da resposta de release esta mais de 5 minutos a frente do relogio local", "clock-ahead"},
      {"resposta online de release expirou", "response-expired"},
      {"cache de release expirou; conexao ao control plane e obrigatoria", "offline-cache-expired"},
      {"assinatura usa uma chave que este launcher nao confia", "untrusted-signing-key"},
      {"assinatura da politica de release invalida", "invalid-signature"},
      {"assinatura de release nao esta em base64url", "invalid-signature-format"},
      {"assinatura Ed25519 deve ter 64 bytes", "invalid-signature-format"},
      {"resposta de release pertence a outra instalacao ou build", "request-binding-mismatch"},
      {"resposta pertence a outro produto", "request-binding-mismatch"},
      {"schema do envelope de release desconhecido", "invalid-policy"},
      {"schema do payload de release desconhecido", "invalid-policy"},
      {"payload de release nao esta em base64url", "invalid-policy"},
      {"payload de release excede o limite", "invalid-policy"},
      {"payload de release invalido: ", "invalid-policy"},
      {"janela de validade da resposta e inconsistente", "invalid-policy"},
      {"janela offline excede o limite de seguranca", "invalid-policy"},
      {"decisao de release desconhecida", "invalid-policy"},
      {"resposta de release contraditoria", "invalid-policy"},
      {"decisao de atualizacao sem artefato", "invalid-policy"},
      {"artefato de release exige HTTPS sem credenciais na URL", "insecure-redirect"},
      {"versao do artefato invalida", "invalid-artifact"},
      {"buildId do artefato invalido", "invalid-artifact"},
      {"sha256 do artefato invalido", "invalid-artifact"},
      {"tamanho do artefato invalido", "invalid-artifact"},
      {"URL do artefato invalida", "invalid-artifact"},
  };
  // Read once for the whole table, since these phrases share one source file.
  const std::string source = source_text("launcher/src/release/policy.cpp");
  for (const Case& c : cases) {
    // The quotes make it a search for a complete string literal. A phrase that has become part of
    // a longer literal, or has been split over two, counts as no longer produced.
    EXPECT_NE(source.find('"' + std::string(c.literal) + '"'), std::string::npos)
        << "no longer produced: " << c.literal;
    // The phrase is classified as written, so one that ends in ": " has to be recognised even with
    // no cause after it.
    EXPECT_EQ(reason_of(c.literal), c.reason) << c.literal;
  }
}

// These refusals are provoked by real files rather than searched for, so the full error chain of
// read_package_manifest is what gets classified.
TEST(TreeTextsTest, PackageManifestRefusalsAreClassified) {
  // Starts without a manifest, which makes the first refusal the one for a missing file.
  const fs::path package = fs::temp_directory_path() / base::new_prefixed_id("norva-package");
  ASSERT_TRUE(platform::create_directories(package).has_value());
  const fs::path manifest = package / kPackageManifestName;
  // Reads again at each call, so it sees whatever the test has just written. A manifest accepted
  // by mistake is reported here, and gives an empty text instead of touching an error that does
  // not exist.
  auto refusal = [&] {
    auto read = read_package_manifest(package);
    EXPECT_FALSE(read.has_value());
    return read ? std::string() : read.error().to_string();
  };

  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // missing
  // An empty file can be opened and read, so this refusal comes from the content and not from
  // access.
  ASSERT_TRUE(base::replace_file_atomically(manifest, "").has_value());
  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // empty
  // Valid JSON with a version but none of the other content, to get past the parsing of the text.
  ASSERT_TRUE(base::replace_file_atomically(manifest, "{\"schemaVersion\":1}").has_value());
  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // not a manifest
  (void)platform::remove_tree(package);

  // A manifest that exists but cannot be read is not set up on disk. Its phrase is looked for in
  // the source instead, and then classified with a cause added by hand.
  EXPECT_NE(source_text("launcher/src/install/package_manifest.cpp").find("\"nao foi possivel ler manifesto\""),
            std::string::npos);
  // The cause speaks of denied access, yet the manifest phrase before it has to decide the reason.
  EXPECT_EQ(reason_of("nao foi possivel ler manifesto: Access is denied. (os error 5)"), "invalid-package-manifest");
}

// The same double check for downloads, whose phrases are spread over two source files. Several
// phrases share a reason, so the table also shows which failures the user is told about in the
// same way.
TEST(TreeTextsTest, DownloadFailuresAreClassified) {
  struct Case {
    // Relative to the install folder; it says where the phrase must be found.
    const char* file;
    const char* literal;  // as the source writes it
    const char* reason;
  };
  const Case cases[] = {
      {"download.cpp", "download excedeu prazo total", "download-total-timeout"},
      {"download.cpp", "download sem resposta inicial: ", "download-header-timeout"},
      {"download_failure.cpp", "download sem progresso: ", "download-idle-timeout"},
      {"download.cpp", "download da atualizacao falhou: ", "download-transport-failed"},
      {"download.cpp", "download interrompido: ", "download-transport-failed"},
      {"download_failure.cpp", "servidor recusou o download", "download-transport-failed"},
      {"download_failure.cpp", "download acesso recusado", "download-access-denied"},
      {"download_failure.cpp", "download limitado pelo servidor", "download-rate-limited"},
      {"download_failure.cpp", "download servidor indisponivel", "download-server-error"},
      {"download.cpp", "download terminou antes do tamanho assinado", "download-incomplete"},
      {"download.cpp", "redirecionamento de artefato saiu de HTTPS", "insecure-redirect"},
      {"download.cpp", "Content-Length diverge do manifesto assinado", "download-size-mismatch"},
      {"download.cpp", "download excedeu o tamanho assinado", "download-size-mismatch"},
      {"download.cpp", "SHA-256 do download nao confere", "download-hash-mismatch"},
      {"download.cpp", "nao foi possivel criar download temporario", "update-storage-failed"},
      {"download.cpp", "nao foi possivel salvar download", "update-storage-failed"},
      {"download.cpp", "nao foi possivel sincronizar download", "update-storage-failed"},
  };
  for (const Case& c : cases) {
    // Read for each row, because the file changes from row to row.
    const std::string source = source_text(std::string("launcher/src/install/") + c.file);
    EXPECT_NE(source.find('"' + std::string(c.literal) + '"'), std::string::npos)
        << "no longer produced: " << c.literal;
    const std::string text = c.literal;
    EXPECT_EQ(reason_of(text.ends_with(": ") ? text + "causa" : text), c.reason) << c.literal;
  }
}

}  // namespace
}  // namespace norva::launcher
