// The user's common name as the order exports write it, shared so that the EDI and the XML
// export sign in to the member directory the same way.
#include <vector>

#include "lib/guard.h"
#include "lib/host/configuration.h"
#include "lib/host/membership.h"
#include "lib/sales.h"

namespace qel {

// Fills commonName inside the guarded body and returns it after guardRaise. A failure raised in
// the body never reaches this return.
std::string GetUserCommonName(const std::string& userId, std::shared_ptr<IMembership>& session) {
    std::string commonName;
    guardRaise(
        "QelOrderProcess.WebOrderExport.GetUserCommonName()",
        [&] {
            // Only a call with an empty session reads the configuration and signs in. session is
            // set only after SignIn returns, so a failed sign-in leaves it empty and the next call
            // tries again.
            if (!session) {
                auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
                const std::vector<ConfigurationInstance> instances = configuration->GetInstances("Ondrel");
                // Without an Ondrel instance there is no folder for the site file, so the call
                // fails rather than read front() of an empty vector.
                if (instances.empty())
                    raiseFailure(errnum::InvalidCall, "No configuration instance of Ondrel");
                const std::string siteFile = instances.front().ConfigFolder + "/SiteConfiguration.xml";
                configuration->LoadConfiguration(siteFile);
                std::string user = configuration->GetSetting("MEMBERSHIP", "MemScriptUser").toText();
                const std::string code = configuration->GetSetting("MEMBERSHIP", "MemScriptCode").toText();
                const std::string ldapRoot =
                    trim(configuration->GetSetting("MEMBERSHIP", "LDAPRoot").toText());
                // With an LDAPRoot of "o=shop", for example, the user "script" becomes
                // "script,o=shop". A root that is blank after trimming leaves the user unchanged.
                if (!ldapRoot.empty()) user += "," + ldapRoot;

                auto membership = Sls_GetComponent<IMembership>(kMembershipProgId);
                membership->Initialize(siteFile);
                membership->SignIn(user, code);
                session = membership;
            }
            commonName = textOrEmpty(session->GetCommonName(userId));
        },
        [&]() -> Info { return "ShopperId= " + userId; });
    return commonName;
}

}  // namespace qel
