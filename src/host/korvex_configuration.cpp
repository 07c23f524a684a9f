#include "host/korvex_configuration.h"

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>

#include "host/database_secret.h"
#include "host/home.h"
#include "lib/guard.h"
#include "platform/connection_string.h"

namespace qel {
namespace {

// Callers build the path with the shop's "\" separator; on this platform the file is found with
// "/" instead.
std::string existingPath(const std::string& filePath) {
    if (std::filesystem::is_regular_file(filePath)) return filePath;
    const std::string slashed = replaceAll(filePath, "\\", "/");
    if (slashed != filePath && std::filesystem::is_regular_file(slashed)) return slashed;
    raiseFailure(errnum::FileNotFound, "File not found: " + filePath);
}

}  // namespace

std::vector<ConfigurationInstance> KorvexConfiguration::GetInstances(const std::string& application) {
    std::vector<ConfigurationInstance> instances;
    guardRaise("Korvex.Configuration.GetInstances", [&] {
        if (toLower(application) != "ondrel") return;
        const std::string home = homeFolder();
        instances.push_back({"Ondrel", home, home + "/config"});
    });
    return instances;
}

void KorvexConfiguration::LoadConfiguration(const std::string& filePath) {
    guardRaise(
        "Korvex.Configuration.LoadConfiguration",
        [&] {
            const std::string path = existingPath(filePath);
            pugi::xml_document document;
            const pugi::xml_parse_result parsed = document.load_file(path.c_str());
            if (!parsed) {
                raiseFailure(errnum::Unspecified, "Invalid configuration file " + path + ": " +
                                                      parsed.description() + " at offset " +
                                                      std::to_string(parsed.offset));
            }
            const pugi::xml_node root = document.child("Configuration");
            if (!root)
                raiseFailure(errnum::Unspecified,
                             "Invalid configuration file " + path + ": no Configuration element");
            auto configuration = std::make_shared<LoadedConfiguration>();
            configuration->file = path;
            for (const pugi::xml_node section : root.children("Section")) {
                auto& settings = configuration->sections[section.attribute("name").value()];
                for (const pugi::xml_node setting : section.children("Setting")) {
                    settings[setting.attribute("name").value()] = setting.attribute("value").value();
                }
            }
            loaded_ = std::move(configuration);
        },
        [&]() -> Info { return filePath; });
}

std::string KorvexConfiguration::GetConnectionString(const std::string& application) {
    std::string connectionString;
    guardRaise("Korvex.Configuration.GetConnectionString", [&] {
        const char* overridden = std::getenv("QEL_DATABASE");
        if (overridden != nullptr && *overridden != '\0') {
            connectionString = overridden;
            return;
        }
        connectionString = textOrEmpty(GetSetting(application, "ConnectionString"));
        // The configuration file holds no password; the password file beside it does.
        if (loaded_ && driverOf(connectionString) == DbDriver::Postgres &&
            passwordOf(connectionString).empty()) {
            const std::string folder = std::filesystem::path(loaded_->file).parent_path().string();
            if (auto password = readDatabasePassword(folder))
                connectionString = withPassword(connectionString, *password);
        }
    });
    return connectionString;
}

Variant KorvexConfiguration::GetSetting(const std::string& section, const std::string& key) {
    Variant value;
    guardRaise("Korvex.Configuration.GetSetting", [&] {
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
