// The failure rules recognise failures by the exact texts other parts of the launcher produce.
// These tests take those texts where the code writes them, so a reworded message that the
// rules no longer recognise shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/file_io.h"
#include "base/token.h"
#include "launcher/src/failure/failure_classification.h"
#include "launcher/src/install/package_manifest.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

std::string source_text(const std::string& relative) {
  auto text = base::read_file_capped(fs::path(NORVA_SOURCE_DIR) / relative, 1 << 20);
  EXPECT_TRUE(text.has_value()) << relative;
  return text.value_or("");
}

std::string reason_of(std::string_view text) {
  const auto diagnosis = classify_failure_text(text);
  return diagnosis ? diagnosis->reason : "<none>";
}

TEST(TreeTextsTest, ReleasePolicyRefusalsAreClassified) {
  struct Case {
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
  const std::string source = source_text("launcher/src/release/policy.cpp");
  for (const Case& c : cases) {
    EXPECT_NE(source.find('"' + std::string(c.literal) + '"'), std::string::npos)
        << "no longer produced: " << c.literal;
    EXPECT_EQ(reason_of(c.literal), c.reason) << c.literal;
  }
}

TEST(TreeTextsTest, PackageManifestRefusalsAreClassified) {
  const fs::path package = fs::temp_directory_path() / base::new_prefixed_id("norva-package");
  ASSERT_TRUE(platform::create_directories(package).has_value());
  const fs::path manifest = package / kPackageManifestName;
  auto refusal = [&] {
    auto read = read_package_manifest(package);
    EXPECT_FALSE(read.has_value());
    return read ? std::string() : read.error().to_string();
  };

  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // missing
  ASSERT_TRUE(base::replace_file_atomically(manifest, "").has_value());
  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // empty
  ASSERT_TRUE(base::replace_file_atomically(manifest, "{\"schemaVersion\":1}").has_value());
  EXPECT_EQ(reason_of(refusal()), "invalid-package-manifest");  // not a manifest
  (void)platform::remove_tree(package);

  EXPECT_NE(source_text("launcher/src/install/package_manifest.cpp").find("\"nao foi possivel ler manifesto\""),
            std::string::npos);
  EXPECT_EQ(reason_of("nao foi possivel ler manifesto: Access is denied. (os error 5)"), "invalid-package-manifest");
}

}  // namespace
}  // namespace norva::launcher
