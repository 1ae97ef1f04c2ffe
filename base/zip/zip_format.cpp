/*
 * Splits an extra field area into its blocks and builds the reader's errors, most of them by
 * wrapping a cause or description in a fixed context.
 */
#include "base/zip/zip_format.h"

namespace norva::base::zip_format {

Result<std::vector<ExtraField>> parse_extra_fields(std::string_view area) {
  std::vector<ExtraField> fields;
  size_t pos = 0;
  while (pos < area.size()) {
    if (area.size() - pos < 4) return fail(invalid_archive("extra field is truncated"));
    uint16_t id = le16(area, pos);
    uint16_t size = le16(area, pos + 2);
    pos += 4;
    // A size of 0 is valid and gives an empty block, even at the very end of the area.
    if (area.size() - pos < size) return fail(invalid_archive("extra field is truncated"));
    // The data is a view into `area`, so those bytes must outlive the returned fields.
    fields.push_back({id, area.substr(pos, size)});
    pos += size;
  }
  return fields;
}

Error io_error(Error cause) { return std::move(cause).context("i/o error"); }
Error invalid_archive(std::string description) { return Error(std::move(description)).context("invalid Zip archive"); }
Error unsupported_archive(std::string description) {
  return Error(std::move(description)).context("unsupported Zip archive");
}
Error password_incorrect() { return Error("provided password is incorrect"); }
Error method_not_supported(uint16_t method) {
  return Error(std::to_string(method)).context("compression method not supported");
}

}  // namespace norva::base::zip_format
