// Artifact downloads against the local release world: the CDN under the configured host, the
// mirror under the world's code-hosting host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/install/artifact_mirror.h"
#include "launcher/src/install/download.h"
#include "launcher/src/release/http_clients.h"
#include "norva/build_config.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "testing/release_world/world_client.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

// The mirror base is "https://<host><path>", a build setting the world serves.
const std::string kMirrorBase = config::kMirrorBase;
const std::string kMirrorHost = kMirrorBase.substr(8, kMirrorBase.find('/', 8) - 8);
const std::string kMirrorBasePath = kMirrorBase.substr(kMirrorBase.find('/', 8));
// bodySize bytes of the world: "0123456789abcdef" repeated.
constexpr uint64_t kSize = 100000;

// Appends whole blocks of 16 and then cuts to size. kSize is exactly 6250 blocks, while kSize - 1
// loses the last character of its final block.
std::string pattern(uint64_t size) {
  std::string out;
  while (out.size() < size) out += "0123456789abcdef";
  out.resize(size);
  return out;
}

// Each test gets its own folder, client and connection to the world. Pauses and progress are
// recorded in order, so the tests can check when a second attempt was made and what the caller was
// told.
class DownloadArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = release_world::ReleaseWorld::connect();
    ASSERT_TRUE(world) << world.error().to_string();
    world_.emplace(std::move(*world));
    auto client = new_launcher_http_builder().build();
    ASSERT_TRUE(client) << client.error().to_string();
    client_.emplace(std::move(*client));
    // The fresh id keeps parallel or aborted runs from sharing a folder.
    dir_ = fs::temp_directory_path() / base::new_prefixed_id("norva-download");
    ASSERT_TRUE(platform::create_directories(dir_));
    // Only the path is set. A download creates the file itself and fails when it already exists,
    // which is why the tests with several downloads remove it in between.
    destination_ = dir_ / "artifact.zip.part";
    // Records the pauses asked for, so a test can compare exact lengths. The hook holds this
    // fixture and must be taken out before the fixture goes.
    testing::set_download_pause([this](milliseconds pause) { pauses_.push_back(pause); });
  }

  void TearDown() override {
    testing::set_download_pause({});
    // Also covers a test that stopped at a failed assertion before it could clear its own
    // deadline.
    testing::set_download_deadline(std::nullopt);
    (void)platform::remove_tree(dir_);
  }

  // An artifact on the CDN whose address follows the mirror layout.
  UpdateArtifact mirrored(uint64_t size = kSize) const {
    // The hash of the bytes the world serves. Its first 16 digits go into the address, and the
    // mirror's address is derived from them and the build, so hash and address must come from the
    // same size.
    const std::string sha = base::sha256_hex(pattern(size));
    return UpdateArtifact{"1.0.0", "b1",
                          std::string("https://") + config::kCdnHost + "/norva/client/b1/" + sha.substr(0, 16) +
                              "/Quillet.zip",
                          sha, size};
  }
  // The same bytes at an address without a mirror.
  UpdateArtifact plain(uint64_t size = kSize) const {
    // Only the address changes. Size and hash still match the served bytes, so differences in
    // behaviour come from the lack of a mirror.
    UpdateArtifact a = mirrored(size);
    a.url = std::string("https://") + config::kCdnHost + "/plain.zip";
    return a;
  }
  // The expected address, spelled out here instead of asked from the code under test.
  // "/norva/client/b1/<digits>/Quillet.zip" on the CDN becomes
  // "/client-b1-<digits>/Norva-client.zip" below the mirror's path; the file name is not carried
  // over.
  std::string mirror_path(const UpdateArtifact& a) const {
    return kMirrorBasePath + "/client-b1-" + a.sha256.substr(0, 16) + "/Norva-client.zip";
  }
  std::string path_of(const UpdateArtifact& a) const { return a.url.substr(a.url.find('/', 8)); }

  // The last answer in the list is repeated for further requests, so one entry is enough to make
  // both attempts fail alike.
  void serve(const UpdateArtifact& a, json responses) {
    ASSERT_TRUE(world_->script(config::kCdnHost, path_of(a), responses));
  }
  void serve_mirror(const UpdateArtifact& a, json responses) {
    ASSERT_TRUE(world_->script(kMirrorHost, mirror_path(a), responses));
  }
  // Counts since the last reset of the world. The tests use it to tell how many attempts were made
  // and at which host.
  size_t requests(const std::string& host, const std::string& path) {
    auto seen = world_->requests_for(host, path);
    EXPECT_TRUE(seen);
    return seen ? seen->size() : 0;
  }
  // The cap of 16 MiB is far above kSize. A file that cannot be read becomes a text that equals no
  // expected content, so the comparison fails with a clear message.
  std::string downloaded() { return base::read_file_capped(destination_, 1 << 24).value_or("<unreadable>"); }

  // Progress is appended across attempts and calls and never cleared here, so a restart shows up
  // as a step back in the list.
  base::Result<void> download(const UpdateArtifact& a) {
    return download_artifact(*client_, a, destination_, [this](uint64_t done, uint64_t total) {
      progress_.emplace_back(done, total);
    });
  }

  std::optional<release_world::ReleaseWorld> world_;
  std::optional<http::Client> client_;
  fs::path dir_;
  fs::path destination_;
  std::vector<milliseconds> pauses_;
  std::vector<std::pair<uint64_t, uint64_t>> progress_;
};

json body(uint64_t size = kSize) { return {{"bodySize", size}}; }

TEST_F(DownloadArtifactTest, WritesTheVerifiedBodyAndReportsProgress) {
  UpdateArtifact a = plain();
  // The hash in the manifest may be written in capitals; this would fail if it were compared
  // letter by letter with the computed one.
  for (char& c : a.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve(a, json::array({body()}));
  ASSERT_TRUE(download(a)) << download(a).error().to_string();
  EXPECT_EQ(downloaded(), pattern(kSize));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), std::make_pair(kSize, kSize));
  // Strictly rising counts: no report is repeated and none goes back within one attempt.
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GT(progress_[i].first, progress_[i - 1].first);
  EXPECT_TRUE(pauses_.empty());

  // The destination must be new: a second call refuses to touch it.
  auto again = download(a);
  ASSERT_FALSE(again);
  // The server would deliver the same good bytes again, so the failure comes from the existing
  // file alone.
  EXPECT_TRUE(again.error().to_string().starts_with("nao foi possivel criar download temporario: "))
      << again.error().to_string();
  EXPECT_EQ(downloaded(), pattern(kSize));
}

TEST_F(DownloadArtifactTest, StatusesAndRetryAfterDecideTheSecondAttempt) {
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    std::optional<milliseconds> pause;  // none: failed at once with `text`
    const char* text;
  };
  // A Retry-After of up to 5 s is obeyed, 6 s ends the download at once, and 0 or no header gives
  // 500 ms. Blanks and a plus sign around the number are accepted. Of the 5xx statuses here 503 is
  // tried again and 501 is not.
  const Case cases[] = {
      {503, "5", milliseconds(5000), nullptr},
      {503, "6", std::nullopt, "download servidor indisponivel: HTTP status 503"},
      {503, "0", milliseconds(500), nullptr},
      {503, " +3 ", milliseconds(3000), nullptr},
      {429, std::nullopt, milliseconds(500), nullptr},
      {408, "1", milliseconds(1000), nullptr},
      {501, std::nullopt, std::nullopt, "download servidor indisponivel: HTTP status 501"},
      {404, std::nullopt, std::nullopt, "servidor recusou o download: HTTP status 404"},
      {403, std::nullopt, std::nullopt, "download acesso recusado: HTTP status 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " retry-after " + c.retry_after.value_or("<none>"));
    ASSERT_TRUE(world_->reset());
    pauses_.clear();
    (void)platform::remove_file(destination_);
    // There is no mirror, so the second attempt goes to the same address and both requests are
    // counted there.
    const UpdateArtifact a = plain();
    json refusal = {{"status", c.status}, {"body", "no"}};
    if (c.retry_after) refusal["headers"] = {{"Retry-After", *c.retry_after}};
    // The second answer is good, so a wrong retry after a final status would turn into a success
    // and be noticed.
    serve(a, json::array({refusal, body()}));
    auto result = download(a);
    if (c.pause) {
      EXPECT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(pauses_, std::vector<milliseconds>{*c.pause});
      EXPECT_EQ(requests(config::kCdnHost, "/plain.zip"), 2u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().to_string().starts_with(c.text)) << result.error().to_string();
      EXPECT_TRUE(pauses_.empty());
      EXPECT_EQ(requests(config::kCdnHost, "/plain.zip"), 1u);
    }
  }
}

TEST_F(DownloadArtifactTest, RetryGoesToTheMirrorAndStartsFromAnEmptyFile) {
  const UpdateArtifact a = mirrored();
  // The primary sends all but the last byte (no length announced), so the file holds data.
  serve(a, json::array({{{"body", pattern(kSize - 1)}, {"chunked", true}}}));
  // Complete bytes at the mirror: had the second attempt appended to the 99999 bytes already
  // there, size and hash would both be wrong.
  serve_mirror(a, json::array({body()}));
  ASSERT_TRUE(download(a)) << download(a).error().to_string();
  EXPECT_EQ(downloaded(), pattern(kSize));
  EXPECT_EQ(requests(config::kCdnHost, path_of(a)), 1u);
  EXPECT_EQ(requests(kMirrorHost, mirror_path(a)), 1u);
  EXPECT_EQ(pauses_, std::vector<milliseconds>{milliseconds(500)});
  // The second attempt restarts the progress before it asks.
  const auto restart = std::ranges::find(progress_, std::make_pair(uint64_t{0}, kSize));
  ASSERT_NE(restart, progress_.end());
  // Not at the front, so the first attempt had already reported bytes when the count went back to
  // zero.
  EXPECT_GT(restart - progress_.begin(), 0);
  EXPECT_EQ(progress_.back(), std::make_pair(kSize, kSize));
}

TEST_F(DownloadArtifactTest, SecondFailureIsFinalAndA404NeverRetries) {
  const UpdateArtifact a = mirrored();
  // Both hosts refuse with a status that permits another attempt, so the single request at the
  // mirror shows that two attempts are the limit.
  serve(a, json::array({{{"status", 503}}}));
  serve_mirror(a, json::array({{{"status", 503}}}));
  auto result = download(a);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("download servidor indisponivel: ")) << result.error().to_string();
  EXPECT_EQ(requests(kMirrorHost, mirror_path(a)), 1u);

  ASSERT_TRUE(world_->reset());
  (void)platform::remove_file(destination_);
  serve(a, json::array({{{"status", 404}}}));
  // The mirror could deliver, so the zero count below shows that a 404 is taken as final and not
  // as a reason to look elsewhere.
  serve_mirror(a, json::array({body()}));
  ASSERT_FALSE(download(a));
  EXPECT_EQ(requests(kMirrorHost, mirror_path(a)), 0u);
}

TEST_F(DownloadArtifactTest, BodiesThatBreakTheSignedArtifactAreRefused) {
  struct Case {
    const char* name;
    json response;
    const char* text;
    size_t attempts;
  };
  // A body that ends early, by its own end or by a cut connection, may succeed next time and gets
  // two attempts. Too many bytes, a wrong announced length, a wrong hash or a redirect away from
  // HTTPS fail at the first. The wrong bytes have the right length, so just the hash can catch
  // them.
  const Case cases[] = {
      {"one byte short", {{"body", pattern(kSize - 1)}, {"chunked", true}}, "download terminou antes do tamanho assinado",
       2},
      {"one byte long", {{"body", pattern(kSize + 1)}, {"chunked", true}}, "download excedeu o tamanho assinado", 1},
      {"announced one byte long", {{"bodySize", kSize + 1}}, "Content-Length diverge do manifesto assinado", 1},
      {"wrong bytes", {{"body", std::string(kSize, 'x')}}, "SHA-256 do download nao confere", 1},
      {"redirect to http", {{"redirect", std::string("http://") + config::kCdnHost + "/plain.zip"}},
       "redirecionamento de artefato saiu de HTTPS", 1},
      {"cut connection", {{"bodySize", kSize}, {"truncateAfter", 1000}}, "download interrompido: ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(world_->reset());
    (void)platform::remove_file(destination_);
    const UpdateArtifact a = plain();
    serve(a, json::array({c.response}));
    auto result = download(a);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().to_string().starts_with(c.text)) << result.error().to_string();
    EXPECT_EQ(requests(config::kCdnHost, "/plain.zip"), c.attempts);
    std::error_code missing;
    // The error code form is used because some cases fail before a file is created, and a missing
    // file is fine here.
    const auto size = fs::file_size(destination_, missing);
    if (!missing) {
      EXPECT_LE(size, kSize);  // a byte beyond the signed size never reaches the file
    }
  }
}

// A disk that refuses the bytes or their flush is no server fault: the error
// names the step and the download is not tried again, not even at the mirror.
TEST_F(DownloadArtifactTest, StorageFaultsAreFinalAndNameTheirStep) {
  using platform::faults::FaultPoint;
  // The second write is tested as well as the first, so a fault after some bytes were already
  // stored is reported the same way.
  const struct {
    FaultPoint point;
    int nth;
    const char* text;
  } cases[] = {
      {FaultPoint::write, 1, "nao foi possivel salvar download: "},
      {FaultPoint::write, 2, "nao foi possivel salvar download: "},
      {FaultPoint::flush, 1, "nao foi possivel sincronizar download: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + std::to_string(c.nth));
    ASSERT_TRUE(world_->reset());
    (void)platform::remove_file(destination_);
    const UpdateArtifact a = mirrored();
    serve(a, json::array({body()}));
    // The mirror is ready, so the absence of a request there is a decision and not a lack of
    // choice.
    serve_mirror(a, json::array({body()}));
    base::Result<void> result;
    {
      // The hook lives just for the download; otherwise the fault could strike the file operations
      // of the next case.
      platform::faults::ScopedFaultHook hook(
          platform::faults::fail_nth(c.point, c.nth, {28, base::OsErrorKind::disk_full, "No space left on device"}));
      result = download(a);
    }
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find(std::string(c.text) + "No space left on device"), std::string::npos)
        << result.error().to_string();
    EXPECT_EQ(requests(config::kCdnHost, path_of(a)), 1u);
    EXPECT_EQ(requests(kMirrorHost, mirror_path(a)), 0u);
    EXPECT_TRUE(pauses_.empty());
  }
}

TEST_F(DownloadArtifactTest, StalledServerEndsByIdleLimitOrTotalDeadline) {
  const UpdateArtifact a = plain();
  // The head and 1000 bytes arrive, then nothing for ten seconds, which is longer than either
  // limit tested here.
  serve(a, json::array({{{"bodySize", kSize}, {"stallAfter", 1000}, {"stallSeconds", 10}}}));

  // The total deadline cuts a read that would otherwise wait out the client's idle limit.
  testing::set_download_deadline(milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  auto total = download(a);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().to_string(), "download excedeu prazo total");
  // Well below the ten seconds of the stall, so the download cannot have waited for the server to
  // go on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // From here on the client's own 400 ms have to end the wait, not the total deadline.
  testing::set_download_deadline(std::nullopt);

  // A short idle limit: each attempt stalls out, the second failure is final.
  auto builder = new_launcher_http_builder();
  builder.timeout = milliseconds(400);
  auto impatient = builder.build();
  ASSERT_TRUE(impatient);
  (void)platform::remove_file(destination_);
  auto idle = download_artifact(*impatient, a, destination_, {});
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().to_string().starts_with("download sem progresso: download interrompido: "))
      << idle.error().to_string();
  // One request from the download that hit the total deadline, which is not tried again, and two
  // from the one that stalled out.
  EXPECT_EQ(requests(config::kCdnHost, "/plain.zip"), 3u);

  // No head within the time-out.
  ASSERT_TRUE(world_->reset());
  (void)platform::remove_file(destination_);
  // The head itself comes after 2 s, five times the client's limit, so the failure falls before
  // any body is read.
  serve(a, json::array({{{"bodySize", kSize}, {"delay", 2}}}));
  auto silent = download_artifact(*impatient, a, destination_, {});
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().to_string().starts_with("download sem resposta inicial: ")) << silent.error().to_string();
  // The file is created after the response has begun, so an attempt without an answer leaves
  // nothing to remove.
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloadArtifactTest, RefusedConnectionMovesToTheMirrorOnlyWhenThereIsOne) {
  // The CDN host leads to a loopback address where nothing listens.
  std::map<std::string, std::vector<std::string>> hosts;
  for (const auto& [name, address] : world_->hosts()) hosts[name] = {address};
  const auto world_hosts = hosts;
  std::string closed = world_->address_of(config::kCdnHost);
  closed = closed.substr(0, closed.rfind('.')) + ".250";
  hosts[config::kCdnHost] = {closed};
  http::testing::set_resolve_map(hosts);

  const UpdateArtifact a = mirrored();
  serve_mirror(a, json::array({body()}));
  auto moved = download(a);
  // Writes to another file because the first download has already created destination_, and an
  // existing file would be the wrong reason to fail.
  auto plain_result = download_artifact(*client_, plain(), dir_ / "plain.zip.part", {});
  // Restored before the assertions, since a failing ASSERT leaves the function and later tests
  // would keep the dead address.
  http::testing::set_resolve_map(world_hosts);

  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(downloaded(), pattern(kSize));
  // A refused connection waits the same 500 ms as a failed status before the mirror is asked.
  EXPECT_EQ(pauses_, std::vector<milliseconds>{milliseconds(500)});
  ASSERT_FALSE(plain_result);
  EXPECT_TRUE(plain_result.error().to_string().starts_with("download da atualizacao falhou: "))
      << plain_result.error().to_string();
  EXPECT_EQ(pauses_.size(), 1u);  // no second attempt without a mirror
}

}  // namespace
}  // namespace norva::launcher
