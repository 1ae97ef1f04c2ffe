// A record read from a file: the size cap applies before the text is parsed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/files/file_io.h"
#include "base/json/record.h"

namespace norva::json {

// The whole file as one record, only blanks after it; larger than max_bytes
// is refused without reading past the cap.
template <class T>
Result<T> read_record_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto text = base::read_file_capped(path, max_bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_record<T>(*text);
}

}  // namespace norva::json
