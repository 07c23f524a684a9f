// Stand-ins for the host's log and configuration in the shared library's own tests, registered
// for one test's scope with ScopedComponent. Tests of everything above the shared library use
// the real host components through qel::test::TestShop instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/host/configuration.h"
#include "lib/host/log.h"
#include "platform/failure.h"
#include "platform/registry.h"

namespace qel::test {

struct LogEntry {
    std::string source;
    std::string text;
    int16_t severity = 0;
};

// Korvex.Log keeping its entries in memory.
class RecordingLog {
public:
    RecordingLog() : scope_(kLogProgId, [entries = entries_] { return std::make_shared<Log>(entries); }) {}
    const std::vector<LogEntry>& entries() const { return *entries_; }
    void clear() { entries_->clear(); }

private:
    struct Log : ILog {
        explicit Log(std::shared_ptr<std::vector<LogEntry>> sink) : entries(std::move(sink)) {}
        Variant WriteEntry(const std::string& source, const std::string& text, int16_t severity) override {
            entries->push_back({source, text, severity});
            return true;
        }
        std::shared_ptr<std::vector<LogEntry>> entries;
    };
    std::shared_ptr<std::vector<LogEntry>> entries_ = std::make_shared<std::vector<LogEntry>>();
    ScopedComponent scope_;
};

// Korvex.Configuration answering one "Ondrel" instance and a fixed connection string, counting
// how often it was asked.
class FixedConfiguration {
public:
    struct State {
        std::string baseFolder;
        std::string configFolder;
        std::string connectionString;
        std::vector<std::string> loadedFiles;
        int instancesAsked = 0;
        bool failLoading = false;
    };

    FixedConfiguration(std::string baseFolder, std::string configFolder, std::string connectionString)
        : state_(std::make_shared<State>(State{
              std::move(baseFolder), std::move(configFolder), std::move(connectionString), {}, 0, false})),
          scope_(kConfigurationProgId, [state = state_] { return std::make_shared<Configuration>(state); }) {}
    State& state() { return *state_; }

private:
    struct Configuration : IConfiguration {
        explicit Configuration(std::shared_ptr<State> shared) : state(std::move(shared)) {}
        std::vector<ConfigurationInstance> GetInstances(const std::string& application) override {
            ++state->instancesAsked;
            if (application != "Ondrel") return {};
            return {{"Ondrel", state->baseFolder, state->configFolder}};
        }
        void LoadConfiguration(const std::string& filePath) override {
            if (state->failLoading) raiseFailure(errnum::FileNotFound, "File not found");
            state->loadedFiles.push_back(filePath);
        }
        std::string GetConnectionString(const std::string&) override { return state->connectionString; }
        Variant GetSetting(const std::string&, const std::string&) override { return {}; }
        std::shared_ptr<const LoadedConfiguration> GetConfigurationObject() override { return nullptr; }
        std::shared_ptr<State> state;
    };
    std::shared_ptr<State> state_;
    ScopedComponent scope_;
};

}  // namespace qel::test
