#include "launcher/src/install/extraction.h"

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/safe_path.h"
#include "base/zip/zip.h"
#include "launcher/src/failure/storage_io_error.h"
#include "launcher/src/install/extraction_rules.h"
#include "launcher/src/install/runtime_inventory.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

using base::Error;
using base::fail;
using base::Result;

constexpr size_t kCopyChunk = 8192;

std::unexpected<Error> storage_failure(std::string_view context, const Error& cause) {
  return fail(classify_storage_io_error(context, cause));
}

platform::OpenOptions shared_options(platform::FileAccess access, platform::Creation creation) {
  platform::OpenOptions options;
  options.access = access;
  options.creation = creation;
  return options;
}

// Data ranges of entries with data, in directory order, stop at the first
// entry whose data start cannot be found; an overlap among the ranges read
// before it still wins, as it would have been seen first.
Result<void> check_overlaps(const base::ZipArchive& archive) {
  std::vector<DataRange> ranges;
  ranges.reserve(archive.size());
  std::optional<Error> stopped;
  for (size_t i = 0; i < archive.size() && !stopped; ++i) {
    uint64_t size = archive.entry(i).compressed_size;
    if (size == 0) continue;
    auto start = archive.data_start(i);
    if (!start) {
      stopped = std::move(start.error());
    } else if (size > std::numeric_limits<uint64_t>::max() - *start) {
      stopped = Error("invalid Zip archive: entry data ends past the largest file offset");
    } else {
      ranges.push_back({*start, *start + size});
    }
  }
  if (any_ranges_overlap(ranges)) return fail("pacote ZIP possui entradas sobrepostas");
  if (stopped) return fail(std::move(*stopped).context("nao foi possivel validar sobreposicoes ZIP"));
  return {};
}

std::string join(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

// The unpacked tree must stay within what the runtime copy accepts: every
// folder and file counts once, folders the names only imply included, no path
// is deeper than the limit, and nothing takes the receipt's name. Checked
// before anything is written; names the entry rules refuse are left to them.
Result<void> check_inventory_limits(const base::ZipArchive& archive) {
  std::set<std::string> tree;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& name = archive.entry(i).name;
    auto components = entry_path_components(name);
    if (!components || !base::is_safe_relative_path(name)) continue;
    // The runtime copy keeps its receipt under this name beside the package's files: a package
    // holding it could never be launched. Any letter case, since Windows folders ignore it.
    if (!components->empty() && collision_key({components->front()}) == kRuntimeReceiptName)
      return fail(std::string(kRuntimeReservedName));
    if (components->size() > kMaxPackageDepth) return fail("pacote contem caminho relativo invalido");
    std::string path;
    for (const auto& c : *components) {
      if (!path.empty()) path += '/';
      path += c;
      tree.insert(path);
    }
    if (tree.size() > kMaxPackageEntries) return fail("quantidade de arquivos do pacote excede o limite");
  }
  return {};
}

class Extraction {
 public:
  Extraction(const base::ZipArchive& archive, std::filesystem::path staging, uint64_t budget)
      : archive_(archive), staging_(std::move(staging)), budget_(budget) {}

  RuntimeInventory& written() { return written_tree_; }

  Result<void> entry(size_t index) {
    const base::ZipEntry& e = archive_.entry(index);
    auto reader = archive_.open_entry(index);
    if (!reader) return fail(std::move(reader.error()).context("entrada ZIP invalida"));
    auto components = entry_path_components(e.name);
    if (!components) return fail("pacote tentou escapar do diretorio versionado");
    // The name as written must already be a safe relative path: a drive,
    // root, ":" stream or ".." that the conversion would quietly drop is a
    // package built wrong, not one to be repaired here.
    if (!base::is_safe_relative_path(e.name)) return fail("pacote contem caminho relativo invalido");
    std::string relative = join(*components);
    if (!collision_keys_.insert(collision_key(*components)).second)
      return fail("pacote contem caminhos duplicados ou com colisao de caixa");
    if (is_symlink_entry(e.external_attributes)) return fail("links simbolicos nao sao aceitos em pacotes Tovrel");
    if (e.uncompressed_size > std::numeric_limits<uint64_t>::max() - written_)
      return fail("tamanho expandido excedeu o limite");
    if (written_ + e.uncompressed_size > budget_) return fail("pacote excede o limite de expansao");

    std::filesystem::path target = base::join_relative(staging_, relative);
    const bool directory = is_directory_entry_name(e.name);
    record_folders(*components, directory ? components->size() : components->size() - 1);
    if (directory) {
      if (auto made = platform::create_directories(target); !made)
        return storage_failure("nao foi possivel criar diretorio do pacote", made.error());
      return {};
    }
    return write_file(*reader, target, relative);
  }

 private:
  // The folders a name makes, the ones it only implies included, as an inventory of the tree lists them.
  void record_folders(const std::vector<std::string>& components, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
      if (!path.empty()) path += '/';
      path += components[i];
      written_tree_.emplace(path, InventoryEntry{.is_directory = true});
    }
  }

  Result<void> write_file(base::ZipEntryReader& reader, const std::filesystem::path& target,
                          const std::string& relative) {
    if (auto made = platform::create_directories(target.parent_path()); !made)
      return storage_failure("nao foi possivel criar diretorio do pacote", made.error());
    auto out =
        platform::File::open(target, shared_options(platform::FileAccess::write, platform::Creation::create_new));
    if (!out) return storage_failure("nao foi possivel extrair arquivo", out.error());
    // Hashed from the bytes as they go out, so the record is what was written, whatever happens
    // to the file on disk afterwards.
    base::Sha256 hash;
    uint64_t size = 0;
    for (;;) {
      auto got = reader.read(buffer_);
      if (!got) return storage_failure("extracao do pacote falhou", got.error());
      if (*got == 0) break;
      const auto chunk = std::span<const std::byte>(buffer_).first(*got);
      if (auto put = out->write_all(chunk); !put) return storage_failure("extracao do pacote falhou", put.error());
      hash.update(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
      size += *got;
      // The reader never yields more than the declared size, which the
      // budget check above has already admitted.
      written_ += *got;
    }
    written_tree_.emplace(relative, InventoryEntry{.size = size, .sha256 = hash.finish()});
    // Linux flushes the whole tree once at the end instead.
    if (!platform::kCanFlushFileSystem) {
      if (auto flushed = out->flush(); !flushed)
        return storage_failure("nao foi possivel sincronizar arquivo extraido", flushed.error());
    }
    return {};
  }

  const base::ZipArchive& archive_;
  std::filesystem::path staging_;
  uint64_t budget_;
  uint64_t written_ = 0;
  RuntimeInventory written_tree_;
  std::unordered_set<std::string> collision_keys_;
  std::array<std::byte, kCopyChunk> buffer_{};
};

}  // namespace

Result<RuntimeInventory> extract_package(const std::filesystem::path& package, const std::filesystem::path& staging,
                                         uint64_t declared_package_size) {
  if (auto made = platform::create_directory(staging); !made)
    return storage_failure("nao foi possivel criar staging isolado", made.error());
  auto file =
      platform::File::open(package, shared_options(platform::FileAccess::read, platform::Creation::open_existing));
  if (!file) return storage_failure("nao foi possivel abrir pacote", file.error());
  auto archive = base::ZipArchive::open(std::move(*file), base::ZipLimits{kMaxPackageEntries});
  if (!archive) return fail(std::move(archive.error()).context("pacote ZIP invalido"));
  if (archive->exceeds_entry_limit() || archive->size() == 0 || archive->size() > kMaxPackageEntries)
    return fail("quantidade de arquivos do pacote excede o limite");
  if (auto checked = check_overlaps(*archive); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = check_inventory_limits(*archive); !checked) return std::unexpected(std::move(checked.error()));

  Extraction extraction(*archive, staging, expansion_budget(declared_package_size));
  for (size_t i = 0; i < archive->size(); ++i) {
    if (auto done = extraction.entry(i); !done) return std::unexpected(std::move(done.error()));
  }
  if (platform::kCanFlushFileSystem) {
    if (auto flushed = platform::flush_file_system(staging); !flushed)
      return storage_failure("nao foi possivel sincronizar arquivo extraido", flushed.error());
  }
  return std::move(extraction.written());
}

}  // namespace norva::launcher
