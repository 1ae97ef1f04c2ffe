/*
 * Decides whether a signed release answer may be acted on. verify_signed_envelope first lets
 * open_signed_envelope find the key, check the signature over the decoded payload bytes and parse
 * them; validate_release_decision then compares the result with the caller's request, the given
 * time and the artifact rules. Checks return at the first failure, so their order fixes which
 * error a caller sees. The functions keep no state between calls, and time comes in as an argument
 * that release_clock_now can supply.
 */
#include "launcher/src/release/policy.h"

#include <array>
#include <cstdint>

#include "base/crypto/crypto.h"
#include "base/net/url.h"
#include "base/semver.h"
#include "base/text/text.h"
#include "base/time/clock.h"

namespace norva::launcher {
namespace {

// Tolerance for a local clock that runs behind, applied to issuedAt alone. The expiry comparison
// gets none.
constexpr int64_t kClockSkewSeconds = 300;
// 691200 seconds, counted from issuedAt and not from validUntil. Since validUntil may not exceed
// offlineValidUntil, this caps the online window as well.
constexpr int64_t kOfflineWindowSeconds = 8 * 24 * 60 * 60;
constexpr uint64_t kMaxArtifactBytes = 8ull * 1024 * 1024 * 1024;
constexpr std::size_t kMaxBuildIdBytes = 96;
// Counts decoded bytes; the base64url text in the envelope is about a third longer.
constexpr std::size_t kMaxPayloadBytes = 65536;
// Compared byte for byte, so "Allow" is unknown. A kind added here needs an updateArtifact unless
// check_decision_content is changed too.
constexpr std::array<std::string_view, 4> kDecisionKinds = {"allow", "blocked", "update_required", "update_available"};

// Moves whole seconds and leaves the sub-second part alone, so a limit is still exceeded by a
// single millisecond.
base::Instant plus_seconds(base::Instant at, int64_t seconds) {
  at.unix_seconds += seconds;
  return at;
}

bool is_known_kind(std::string_view kind) {
  for (std::string_view known : kDecisionKinds) {
    if (kind == known) return true;
  }
  return false;
}

struct DecisionTimes {
  base::Instant issued_at;
  base::Instant valid_until;
  base::Instant offline_valid_until;
};

base::Result<DecisionTimes> parse_decision_times(const DecisionPayload& d) {
  auto issued = parse_decision_time(d.issuedAt, "issuedAt");
  if (!issued) return std::unexpected(std::move(issued.error()));
  auto valid = parse_decision_time(d.validUntil, "validUntil");
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto offline = parse_decision_time(d.offlineValidUntil, "offlineValidUntil");
  if (!offline) return std::unexpected(std::move(offline.error()));
  return DecisionTimes{*issued, *valid, *offline};
}

// Steps 6 to 9: the clock, the windows and the expiry.
base::Result<void> check_time_windows(const DecisionTimes& t, base::Instant now, bool offline) {
  if (t.issued_at > plus_seconds(now, kClockSkewSeconds))
    return base::fail("issuedAt da resposta de release esta mais de 5 minutos a frente do relogio local");
  // validUntil must be strictly later than issuedAt, while offlineValidUntil may equal validUntil,
  // which grants no extra offline time.
  if (t.valid_until <= t.issued_at || t.offline_valid_until < t.valid_until)
    return base::fail("janela de validade da resposta e inconsistente");
  if (t.offline_valid_until > plus_seconds(t.issued_at, kOfflineWindowSeconds))
    return base::fail("janela offline excede o limite de seguranca");
  // Both expiries are inclusive: a decision valid until 00:00:00 passes at that instant and fails
  // at 00:00:00.001.
  if (now > (offline ? t.offline_valid_until : t.valid_until)) {
    return base::fail(offline ? "cache de release expirou; conexao ao control plane e obrigatoria"
                              : "resposta online de release expirou");
  }
  return {};
}

// Steps 10 to 14: the kind and the artifacts.
base::Result<void> check_decision_content(const DecisionPayload& d) {
  if (!is_known_kind(d.decision)) return base::fail("decisao de release desconhecida");
  // Tested before the artifacts and for every kind, "allow" included. Both flags false is
  // accepted.
  if (d.allowed && d.enforced) return base::fail("resposta de release contraditoria");
  if (d.decision != "allow" && !d.updateArtifact) return base::fail("decisao de atualizacao sem artefato");
  if (d.updateArtifact) {
    // The update artifact goes first, so its error is the one reported when the fallback is faulty
    // too.
    if (auto ok = validate_update_artifact(*d.updateArtifact); !ok) return ok;
  }
  if (d.fallbackArtifact) {
    if (auto ok = validate_update_artifact(*d.fallbackArtifact); !ok) return ok;
  }
  return {};
}

std::span<const uint8_t> as_bytes(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

base::Instant release_clock_now() {
  const uint64_t ms = base::now_unix_ms();
  // Splits milliseconds into seconds and nanoseconds: 1735689600123 becomes 1735689600 s and
  // 123000000 ns.
  return {static_cast<int64_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1'000'000u};
}

base::Result<base::Instant> parse_decision_time(std::string_view text, std::string_view key) {
  auto instant = base::parse_rfc3339(text);
  if (!instant) return base::fail(std::string(key) + " nao e uma data RFC3339 valida");
  return *instant;
}

base::Result<void> validate_update_artifact(const UpdateArtifact& a) {
  if (!base::parse_semver(a.version)) return base::fail("versao do artefato invalida");
  if (a.buildId.empty() || a.buildId.size() > kMaxBuildIdBytes) return base::fail("buildId do artefato invalido");
  if (!base::is_ascii_hex(a.sha256, 64)) return base::fail("sha256 do artefato invalido");
  if (a.sizeBytes < 1 || a.sizeBytes > kMaxArtifactBytes) return base::fail("tamanho do artefato invalido");
  auto url = base::parse_url(a.url);
  if (!url) return base::fail("URL do artefato invalida");
  // A host that is present but empty counts as none.
  const bool has_host = url->host() && !url->host()->text.empty();
  if (url->scheme() != "https" || !has_host || !url->username().empty() || !url->password().empty())
    return base::fail("artefato de release exige HTTPS sem credenciais na URL");
  return {};
}

base::Result<void> validate_release_decision(const DecisionPayload& d, const ReleaseRequest& expected,
                                             base::Instant now, bool offline) {
  if (d.schemaVersion != 1) return base::fail("schema do payload de release desconhecido");
  // Compares the whole request, so an answer signed for another installation, version or build is
  // refused even though its signature is good.
  if (d.request != expected) return base::fail("resposta de release pertence a outra instalacao ou build");
  // Equality alone would accept a foreign product that was both asked for and echoed; this pins
  // the product itself.
  if (d.request.identity.productId != "norva-ambervoltic") return base::fail("resposta pertence a outro produto");
  if (!base::parse_semver(d.request.currentVersion)) return base::fail("versao corrente invalida na resposta");
  auto times = parse_decision_times(d);
  if (!times) return std::unexpected(std::move(times.error()));
  if (auto ok = check_time_windows(*times, now, offline); !ok) return ok;
  return check_decision_content(d);
}

base::Result<DecisionPayload> open_signed_envelope(const TrustedReleaseKeys& keys, const SignedEnvelope& envelope) {
  if (envelope.schemaVersion != 1) return base::fail("schema do envelope de release desconhecido");
  const auto key = keys.find(envelope.keyId);
  if (key == keys.end()) return base::fail("assinatura usa uma chave que este launcher nao confia");
  auto payload = base::base64url_decode(envelope.payload);
  if (!payload) return base::fail("payload de release nao esta em base64url");
  // Refused before the signature is decoded or the JSON is read, which bounds the work spent on an
  // oversized payload.
  if (payload->size() > kMaxPayloadBytes) return base::fail("payload de release excede o limite");
  auto signature = base::base64url_decode(envelope.signature);
  if (!signature) return base::fail("assinatura de release nao esta em base64url");
  // The fixed-size span below takes exactly 64 bytes from this buffer; a shorter one would be read
  // past its end.
  if (signature->size() != 64) return base::fail("assinatura Ed25519 deve ter 64 bytes");
  if (!verify_release_signature(key->second, as_bytes(*payload), std::span<const uint8_t, 64>(signature->data(), 64)))
    return base::fail("assinatura da politica de release invalida");
  // Parsed only after the signature matched, from the same bytes that were signed. A parser error
  // is flattened into the text below, which keeps the error at one level.
  auto decision = read_decision_payload(as_bytes(*payload));
  if (!decision) return base::fail("payload de release invalido: " + decision.error().to_string());
  return std::move(*decision);
}

base::Result<DecisionPayload> verify_signed_envelope(const TrustedReleaseKeys& keys, const SignedEnvelope& envelope,
                                                     const ReleaseRequest& expected, base::Instant now, bool offline) {
  auto decision = open_signed_envelope(keys, envelope);
  if (!decision) return decision;
  if (auto ok = validate_release_decision(*decision, expected, now, offline); !ok)
    return std::unexpected(std::move(ok.error()));
  return decision;
}

}  // namespace norva::launcher
