/*
 * Implements the configuration component. It finds a configuration file (falling back from "\" to
 * "/"), parses its XML into named sections of name/value settings, and keeps the last good parse
 * in loaded_, which the getters read. Each public method runs its body through guardRaise under
 * its component name. connectionStringOf puts the environment override first, then the file's
 * setting, resolves a SQLite path against the home the file belongs to, and adds a PostgreSQL
 * password from a separate file when the string has none.
 */
#include "host/korvex_configuration.h"

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>

#include "host/database_secret.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/guard.h"
#include "platform/db/connection_string.h"
#include "platform/files/text_file.h"
#include "lib/shop_home.h"

namespace qel {
namespace {

// Callers build the path with the shop's "\" separator; on this platform the file is found with
// "/" instead.
std::string existingPath(const std::string& filePath) {
    // A path that exists as given is used unchanged.
    if (std::filesystem::is_regular_file(filePath)) return filePath;
    const std::string slashed = replaceAll(filePath, "\\", "/");
    // The "/" form is tried only when replacing actually changed the path, e.g. "cfg\\a.xml"
    // becomes "cfg/a.xml".
    if (slashed != filePath && std::filesystem::is_regular_file(slashed)) return slashed;
    // The message names the path as the caller passed it, not the slashed form.
    raiseFailure(errnum::FileNotFound, "File not found: " + filePath);
}

}  // namespace

std::shared_ptr<LoadedConfiguration> parseConfiguration(std::string_view text, const std::string& path) {
    pugi::xml_document document;
    // Loads by length, so the text need not end in a NUL character.
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        raiseFailure(errnum::Unspecified, "the configuration " + path +
                                              " is not valid XML: " + parsed.description() + " at offset " +
                                              std::to_string(parsed.offset));
    }
    // Only the first top-level Configuration element is read.
    const pugi::xml_node root = document.child("Configuration");
    if (!root)
        raiseFailure(errnum::Unspecified, "the configuration " + path + " has no Configuration element");
    auto configuration = std::make_shared<LoadedConfiguration>();
    configuration->file = path;
    for (const pugi::xml_node section : root.children("Section")) {
        // A section without a name attribute is stored under the empty name, and sections that
        // share a name are merged into one map.
        auto& settings = configuration->sections[section.attribute("name").value()];
        for (const pugi::xml_node setting : section.children("Setting")) {
            // When a setting name appears twice in a section, the later value wins; a missing
            // value attribute gives "".
            settings[setting.attribute("name").value()] = setting.attribute("value").value();
        }
    }
    return configuration;
}

std::vector<ConfigurationInstance> KorvexConfiguration::GetInstances(const std::string& application) {
    std::vector<ConfigurationInstance> instances;
    guardRaise("Korvex.Configuration.GetInstances", [&] {
        // The match ignores case ("ONDREL" matches); any other application gives an empty list.
        if (toLower(application) != "ondrel") return;
        const ShopHome& home = ShopHome::current();
        instances.push_back({"Ondrel", home.folder(), home.configFolder()});
    });
    return instances;
}

void KorvexConfiguration::LoadConfiguration(const std::string& filePath) {
    guardRaise(
        "Korvex.Configuration.LoadConfiguration",
        [&] {
            const std::string path = existingPath(filePath);
            TextFileReader file(path);
            // loaded_ is replaced only once reading and parsing have succeeded, so a failed load
            // keeps the configuration loaded before it.
            loaded_ = parseConfiguration(file.readAll(), path);
        },
        [&]() -> Info { return filePath; });
}

std::string connectionStringOf(const LoadedConfiguration* configuration, const std::string& application) {
    // The environment override applies even when no file has been loaded.
    if (auto overridden = ShopHome::current().databaseFromEnvironment()) return *overridden;
    // With no configuration and no override the result is "".
    if (configuration == nullptr) return "";
    std::string connectionString;
    if (const auto section = configuration->sections.find(application);
        section != configuration->sections.end()) {
        if (const auto setting = section->second.find("ConnectionString"); setting != section->second.end())
            connectionString = setting->second;
    }
    // A SQLite path in the file is relative to the home the file belongs to (<home>/config/…),
    // so that a copied home uses its own database.
    const std::filesystem::path configFolder = std::filesystem::path(configuration->file).parent_path();
    // For a file /h/config/X.xml the config folder is /h/config and the home is /h.
    connectionString = resolvedConnectionString(configFolder.parent_path().string(), connectionString);
    // The configuration file holds no password; the password file beside it does.
    if (driverOf(connectionString) == DbDriver::Postgres && passwordOf(connectionString).empty()) {
        // The password file is read only for PostgreSQL strings that carry no password; with no
        // password available the string stays as it is.
        if (auto password = readDatabasePassword(configFolder.string()))
            connectionString = withPassword(connectionString, *password);
    }
    return connectionString;
}

std::string KorvexConfiguration::GetConnectionString(const std::string& application) {
    std::string connectionString;
    guardRaise("Korvex.Configuration.GetConnectionString",
               [&] { connectionString = connectionStringOf(loaded_.get(), application); });
    return connectionString;
}

Variant KorvexConfiguration::GetSetting(const std::string& section, const std::string& key) {
    Variant value;
    guardRaise("Korvex.Configuration.GetSetting", [&] {
        // With nothing loaded, the result is the same empty Variant as for a missing section or
        // key.
        if (!loaded_) return;
        const auto found = loaded_->sections.find(section);
        if (found == loaded_->sections.end()) return;
        const auto setting = found->second.find(key);
        if (setting != found->second.end()) value = setting->second;
    });
    return value;
}

std::shared_ptr<const LoadedConfiguration> KorvexConfiguration::GetConfigurationObject() {
    std::shared_ptr<const LoadedConfiguration> configuration;
    guardRaise("Korvex.Configuration.GetConfigurationObject",
               [&] { configuration = loaded_ ? loaded_ : std::make_shared<LoadedConfiguration>(); });
    return configuration;
}

}  // namespace qel
