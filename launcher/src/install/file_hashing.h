// SHA-256 of many files at once, on several threads, with the outcome of hashing them one after
// the other: the digests in the given order, or the error of the first file (in that order) that
// failed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/error.h"

namespace norva::launcher {

struct FileHashJob {
  std::filesystem::path path;
  uint64_t size = 0;  // what the file's metadata said; any other content length is refused
};

struct FileHashFailure {
  size_t index = 0;
  base::Error error;
};

// Opens each file without following a link and with full sharing, and reads at most size + 1
// bytes of it, so a file that grew or shrank since its metadata was read gives
// "arquivo mudou durante a leitura".
std::expected<std::vector<base::Sha256Digest>, FileHashFailure> hash_files(std::span<const FileHashJob> jobs);

}  // namespace norva::launcher
