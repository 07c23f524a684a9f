// The errors a piece of work reports, collected while it runs, so that the work can hand them
// back in its result instead of its caller reading them out of the log afterwards.
//
// Rules:
// - While an ErrorCapture lives, every ERROR entry this thread reports through WriteLog
//   (lib/error_handling.h) is added to it, whether or not the log could take the entry; a
//   capture made `withWarnings` takes the WARNING entries too (an order's causes).
// - Captures nest: an entry goes to every live capture of the thread (a cycle's and its step's).
// - Other threads' entries are not seen: work that hands errors back runs on its caller's thread.
#pragma once

#include <string>
#include <vector>

namespace qel {

struct CapturedError {
    std::string source;  // the entry's source (the failure's, or the method)
    std::string text;    // the framed error text the log received (FormatErrorText)
    std::string order;   // the order the thread worked on (lib/log_order.h), "" for none
    bool warning = false;  // a WARNING entry (only in a capture made withWarnings)
};

class ErrorCapture {
public:
    explicit ErrorCapture(bool withWarnings = false);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    const std::vector<CapturedError>& errors() const { return errors_; }

    // Called by WriteLog for each ERROR and WARNING entry.
    static void record(const std::string& source, const std::string& text, bool warning = false);

private:
    std::vector<CapturedError> errors_;
    bool withWarnings_ = false;
};

}  // namespace qel
