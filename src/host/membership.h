// qelmembership.members on the table MEMBERSHIPUSER(USERID, COMMONNAME).
//
// The script account it accepts is the one of the "MEMBERSHIP" section of the configuration
// file it was initialised with: "MemScriptUser" (+ "," + "LDAPRoot" when that is not blank) and
// "MemScriptCode". A file without a script user accepts nobody.
#pragma once

#include <string>

#include "lib/host/membership.h"

namespace qel {

class QelMembershipMembers : public IMembership {
public:
    void Initialize(const std::string& configurationFile) override;
    void SignIn(const std::string& user, const std::string& code) override;
    Variant GetCommonName(const std::string& userId) override;

private:
    bool initialized_ = false;
    bool signedIn_ = false;
    std::string scriptUser_;
    std::string scriptCode_;
};

}  // namespace qel
