// Launcher packages for the self-update tests: a ZIP (stored entries) with a manifest and a copy of
// the fake launcher whose "--selfcheck" answer the test chooses.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace norva::testing_support {

// name -> bytes; a name ending in "/" is a folder entry.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the entries, in order, none compressed.
std::string stored_zip(const ZipEntries& entries);

// The manifest text of a package.
std::string package_manifest_json(const std::string& component, const std::string& version,
                                  const std::string& build_id, const std::string& entrypoint);

}  // namespace norva::testing_support
