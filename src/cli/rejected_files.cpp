/*
 * Collects the paths of rejected-line files that exist right now. The first set is, for each
 * export-file definition that is not in FTP mode and names a confirmation file, that name plus
 * ".rejected". The second is every regular file ending in ".rejected" in the shop home's EDI
 * staging folder. Filesystem errors go into one shared error code, so a failing check only leaves
 * that path out.
 */
#include "cli/rejected_files.h"

#include <filesystem>

#include "host/home.h"
#include "lib/export_file_definition.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "lib/shop_home.h"

namespace qel::cli {

namespace fs = std::filesystem;

std::vector<std::string> rejectedConfirmationFiles() {
    std::vector<std::string> found;
    std::error_code error;
    // The definitions as the cycle reads them, relative paths taken from the home.
    for (Recordset rows = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances(); !rows.eof();
         rows.moveNext()) {
        const ExportFileDefinition definition = readExportFileDefinition(rows);
        if (definition.ftp.ftpMode() || definition.confirmationFileName.empty()) continue;
        const std::string rejected = definition.confirmationFileName + ".rejected";
        if (fs::is_regular_file(rejected, error)) found.push_back(rejected);
    }
    for (const auto& entry : fs::directory_iterator(ShopHome::current().ediStagingFolder(), error))
        if (entry.path().extension() == ".rejected" && entry.is_regular_file(error))
            found.push_back(entry.path().string());
    return found;
}

}  // namespace qel::cli
