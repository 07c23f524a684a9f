/*
 * Implements the membership component as three calls in order: Initialize reads the expected
 * script user and code from the MEMBERSHIP section of a configuration file, SignIn compares a
 * caller's credentials with them, and GetCommonName reads a user's common name from the shop
 * database. The flags initialized_ and signedIn_ enforce that order. Each body runs inside
 * guardRaise under a named context, and two of them also pass a callback that describes their
 * input.
 */
#include "host/membership.h"

#include "host/shop_db.h"
#include "lib/guard.h"
#include "lib/host/configuration.h"
#include "lib/sales.h"

namespace qel {

void QelMembershipMembers::Initialize(const std::string& configurationFile) {
    guardRaise(
        "qelmembership.members.Initialize",
        [&] {
            auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
            configuration->LoadConfiguration(configurationFile);
            std::string user = trim(configuration->GetSetting("MEMBERSHIP", "MemScriptUser").toText());
            const std::string ldapRoot = trim(configuration->GetSetting("MEMBERSHIP", "LDAPRoot").toText());
            // With both settings present the user becomes, for example, "cn=X" + "," + "o=Y". A
            // blank user stays blank, so SignIn then refuses everyone.
            if (!user.empty() && !ldapRoot.empty()) user += "," + ldapRoot;
            scriptUser_ = user;
            // Unlike the user, the code is not trimmed, so any surrounding spaces in the setting
            // must be matched exactly.
            scriptCode_ = configuration->GetSetting("MEMBERSHIP", "MemScriptCode").toText();
            initialized_ = true;
            // Re-initialising drops an earlier sign-in, so the new account must be signed into
            // again.
            signedIn_ = false;
        },
        [&]() -> Info { return "Configuration file: " + configurationFile; });
}

void QelMembershipMembers::SignIn(const std::string& user, const std::string& code) {
    guardRaise("qelmembership.members.SignIn", [&] {
        // Cleared first, so a refused attempt also revokes an earlier successful sign-in.
        signedIn_ = false;
        if (!initialized_) raiseFailure(errnum::InvalidCall, "The membership component is not initialised");
        // The code is a password: it never goes into the failure text.
        if (scriptUser_.empty() || user != scriptUser_ || code != scriptCode_) {
            raiseFailure(errnum::PermissionDenied, "Membership sign-in refused for user '" + user + "'");
        }
        signedIn_ = true;
    });
}

Variant QelMembershipMembers::GetCommonName(const std::string& userId) {
    Variant commonName = Variant::null();
    guardRaise(
        "qelmembership.members.GetCommonName",
        [&] {
            if (!signedIn_)
                raiseFailure(errnum::PermissionDenied, "The membership component is not signed in");
            const Variant stored = host::firstField(
                host::shopQuery("SELECT COMMONNAME FROM MEMBERSHIPUSER WHERE USERID = ?", {Variant(userId)}),
                "COMMONNAME");
            // An unknown user or a NULL column stays null, which the tests expect; any other value
            // comes back as text.
            commonName = stored.isNull() ? stored : Variant(stored.toText());
        },
        [&]() -> Info { return "User: " + userId; });
    return commonName;
}

}  // namespace qel
