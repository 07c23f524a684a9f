// Korvex.Configuration on this platform: the installation "Ondrel" lives in the home folder, and
// its configuration files are small XML files in <home>/config:
//
//   <Configuration>
//     <Section name="Ondrel"><Setting name="ConnectionString" value="sqlite:..."/></Section>
//   </Configuration>
//
// One object holds the file loaded last; a new object has none loaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/host/configuration.h"

namespace qel {

// The settings held in the text of a configuration file; path names the file in the failures.
// Text that does not parse, or has no "Configuration" element, raises.
std::shared_ptr<LoadedConfiguration> parseConfiguration(std::string_view text, const std::string& path);

// The connection string of an application: QEL_DATABASE when set; otherwise the setting
// "ConnectionString" of its section, a relative SQLite path taken from the home the file lies in
// (<home>/config/…) and a PostgreSQL password added from the password file beside it. Null
// configuration: QEL_DATABASE or "". Raises nothing and logs nothing.
std::string connectionStringOf(const LoadedConfiguration* configuration, const std::string& application);

class KorvexConfiguration : public IConfiguration {
public:
    std::vector<ConfigurationInstance> GetInstances(const std::string& application) override;
    void LoadConfiguration(const std::string& filePath) override;
    std::string GetConnectionString(const std::string& application) override;
    Variant GetSetting(const std::string& section, const std::string& key) override;
    std::shared_ptr<const LoadedConfiguration> GetConfigurationObject() override;

private:
    std::shared_ptr<LoadedConfiguration> loaded_;
};

}  // namespace qel
