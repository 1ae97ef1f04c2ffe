/*
 * Stores and deletes the engine notice under one fixed file name in the data folder. Writing goes
 * through the record store's write with a backup and reports nothing to its caller, while removal
 * hands its result back.
 */
#include "launcher/src/graphics/records/renderer_notice.h"

#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {

void write_renderer_notice(const std::filesystem::path& data_folder, std::string_view build_id,
                           std::string_view notice) {
  GraphicsRendererNotice record{1, std::string(build_id), std::string(notice)};
  if (auto written = write_record_with_backup(data_folder / kRendererNoticeFile, record); !written) {
    print_record_error("nao foi possivel guardar o resultado da troca de motor", written.error());
  }
}

base::Result<void> remove_renderer_notice(const std::filesystem::path& data_folder) {
  return remove_record_files(data_folder / kRendererNoticeFile);
}

}  // namespace norva::launcher
