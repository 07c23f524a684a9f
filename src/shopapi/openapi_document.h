// The OpenAPI 3 document of `qelorder serve`'s endpoints, served at GET /api/v1/openapi.json.
// A test holds it to the server's route table: every route is described and nothing else.
#pragma once

#include <nlohmann/json.hpp>

namespace qel {

const nlohmann::ordered_json& openApiDocument();

}  // namespace qel
