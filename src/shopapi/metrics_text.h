// The Prometheus text exposition format (version 0.0.4), written by hand: a family is its
// "# HELP" and "# TYPE" lines followed by its samples, "name{label="value",…} number".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricsText {
public:
    // Starts a family; type is "gauge" or "counter".
    void family(const std::string& name, const std::string& type, const std::string& help);
    void sample(const std::string& name, const MetricLabels& labels, double value);
    void sample(const std::string& name, double value) { sample(name, {}, value); }
    const std::string& text() const { return text_; }

    // The content type of the format.
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

private:
    std::string text_;
};

}  // namespace qel
