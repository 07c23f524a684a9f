// qelmembership.members: the shop's member directory, asked for the common name of a shop user.
//
// Rules for callers:
// - Initialize() with the site configuration file first, then SignIn() with the script account
//   of that file's "MEMBERSHIP" section (user, with "," + LDAP root when one is configured, and
//   the script code). A wrong account fails; lookups before a successful sign-in fail.
// - GetCommonName() answers Null for a user id the directory does not know.
// - The script code is a password: it is never part of a failure text.
#pragma once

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

}  // namespace qel
