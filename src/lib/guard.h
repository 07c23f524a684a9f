// The guards every operation wraps its whole body in.
//
//   guardLog(method, body)        a failure is logged with LogError(method, its description)
//                                 and the operation returns its result as it stood;
//   guardLog(method, body, info)  the same with information of the caller's choice;
//   guardRaise(method, body)      a failure is passed on with RaiseError(method): logged, and
//                                 raised again with the description wrapped once more.
//
// Objects the body holds are released (destroyed) before the failure is handled. The info
// callbacks run after the failure is current, so they may read currentFailure().
#pragma once

#include <functional>
#include <string>

#include "lib/error_handling.h"
#include "platform/failure.h"

namespace qel {

using InfoFn = std::function<Info()>;

// The failure's own description: the usual information of a logged failure.
inline Info descriptionInfo() { return currentFailure().Description; }
inline Info noInfo() { return std::nullopt; }

// Returns true when body finished, false when a failure was logged.
inline bool guardLog(const std::string& method, const std::function<void()>& body,
                     const InfoFn& info = descriptionInfo) {
    return runGuarded(body, [&](const ErrorState&) { LogError(method, info()); });
}

inline void guardRaise(const std::string& method, const std::function<void()>& body,
                       const InfoFn& info = noInfo) {
    runGuarded(body, [&](const ErrorState&) { RaiseError(method, info()); });
}

}  // namespace qel
