// Korvex.Configuration: the host's installation folders and configuration files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kConfigurationProgId = "Korvex.Configuration";

struct ConfigurationInstance {
    std::string Name;          // the first field; not used by the component
    std::string BaseFolder;    // the installation's home folder
    std::string ConfigFolder;  // holds "OndrelConfiguration.xml" and "SiteConfiguration.xml"
};

// A loaded configuration file: settings by section and key.
struct LoadedConfiguration {
    std::string file;
    std::map<std::string, std::map<std::string, std::string>> sections;
};

class IConfiguration : public Component {
public:
    // The instance records of an application, in order ("Ondrel" has exactly one).
    virtual std::vector<ConfigurationInstance> GetInstances(const std::string& application) = 0;
    virtual void LoadConfiguration(const std::string& filePath) = 0;
    // The database connection string of the application from the loaded file; the environment
    // variable QEL_DATABASE overrides it.
    virtual std::string GetConnectionString(const std::string& application) = 0;
    // A setting of the loaded file; Empty when it is not there.
    virtual Variant GetSetting(const std::string& section, const std::string& key) = 0;
    virtual std::shared_ptr<const LoadedConfiguration> GetConfigurationObject() = 0;
};

}  // namespace qel
