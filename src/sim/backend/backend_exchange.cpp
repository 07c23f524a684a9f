#include "sim/backend/backend_exchange.h"

#include "platform/variant.h"

namespace qel::sim {

namespace {

std::string column(const Recordset& row, const char* name) {
    return row.hasField(name) ? textOrEmpty(row.field(name)) : std::string();
}

size_t lastSeparator(const std::string& path) {
    size_t at = path.rfind('/');
    return at != std::string::npos ? at : path.rfind('\\');
}

std::string separatorOf(const std::string& path) {
    if (path.find('/') != std::string::npos) return "/";
    if (path.find('\\') != std::string::npos) return "\\";
    return "";
}

}  // namespace

BackendExchange BackendExchange::fromDefinition(const Recordset& row) {
    BackendExchange exchange;
    exchange.bisid = column(row, "BISID");
    exchange.exportFile = column(row, "FILENAME");
    exchange.xmlExport = column(row, "EXPORTMESSAGETYPE") == "1";
    exchange.confirmationFile = column(row, "CONFIRMATIONFILENAME");
    exchange.xmlConfirmation = column(row, "CONFIRMATIONMESSAGETYPE") == "1";
    std::string separator = column(row, "EDIFIELDSEPARATOR");
    exchange.fieldSeparator = separator.empty() ? "," : separator;
    exchange.useSemaphore = toLower(column(row, "USEEDISEMAPHORE")) == "true";
    exchange.ftp =
        FtpSettings{column(row, "USEFTP"),      column(row, "SYSTEM"),    column(row, "SYSTEMPORT"),
                    column(row, "PROXYSERVER"), column(row, "PROXYPORT"), column(row, "LOGIN"),
                    column(row, "PASSWORD")};
    return exchange;
}

std::string parentPath(const std::string& path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(0, at);
}

std::string fileNameOf(const std::string& path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string semaphorePath(const std::string& exportFile, const std::string& name) {
    std::string path = trim(exportFile);
    std::string separator = separatorOf(path);
    return parentPath(parentPath(path)) + separator + "command" + separator + name;
}

}  // namespace qel::sim
