/*
 * Builds Prometheus exposition text in one string. family appends a family's HELP and TYPE lines,
 * and each sample appends one line with its labels and value, so callers write a family before its
 * samples.
 */
#include "shopapi/metrics_text.h"

#include <cmath>
#include <cstdio>

namespace qel {
namespace {

// Label values escape backslash, double quote and line feed; help text backslash and line feed.
std::string escaped(const std::string& text, bool quote) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quote) out += "\\\"";
        else out += c;
    }
    return out;
}

std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    // Whole values below 1e15 print without decimals (3.0 gives "3"); others use %.17g so the
    // double reads back exactly, e.g. 0.1 gives 0.10000000000000001.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

void MetricsText::family(const std::string& name, const std::string& type, const std::string& help) {
    text_ += "# HELP " + name + " " + escaped(help, false) + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::sample(const std::string& name, const MetricLabels& labels, double value) {
    text_ += name;
    if (!labels.empty()) {
        text_ += "{";
        for (size_t k = 0; k < labels.size(); ++k)
            text_ += (k == 0 ? "" : ",") + labels[k].first + "=\"" + escaped(labels[k].second, true) + "\"";
        text_ += "}";
    }
    text_ += " " + number(value) + "\n";
}

}  // namespace qel
