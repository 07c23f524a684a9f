// qelmembership.members: the shop's member directory, asked for the common name of a shop user.
//
// Rules for callers:
// - Initialize() with the site configuration file first, then SignIn() with the script account
//   of that file's "MEMBERSHIP" section (user, with "," + LDAP root when one is configured, and
//   the script code). A wrong account fails; lookups before a successful sign-in fail.
// - GetCommonName() answers Null for a user id the directory does not know.
// - The script code is a password: it is never part of a failure text.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kMembershipProgId = "qelmembership.members";

class IMembership : public Component {
public:
    virtual void Initialize(const std::string& configurationFile) = 0;
    virtual void SignIn(const std::string& user, const std::string& code) = 0;
    virtual Variant GetCommonName(const std::string& userId) = 0;
};

// The common name of a shop user, for the order exports (EDI and XML). On first use (session
// empty) the membership component is initialised with the site configuration file of the
// "Ondrel" instance and signed in with the script account of its "MEMBERSHIP" section; the
// signed-in component is kept in session for later calls. An unknown user gives "". A failure
// is logged and raised again under "QelOrderProcess.WebOrderExport.GetUserCommonName()" with
// "ShopperId= " + user id.
std::string GetUserCommonName(const std::string& userId, std::shared_ptr<IMembership>& session);

}  // namespace qel
