/*
 * Maps a fixed set of locale ids to currency symbols; any other id answers an empty string.
 */
#include "host/qelcommon_locale.h"

#include <map>

namespace qel {

std::string QelCommonLocale::GetCurrencySymbol(int32_t localeId) {
    static const std::map<int32_t, std::string> symbols = {
        {1030, "kr."},    {1031, "\u20AC"}, {1033, "$"},  {1036, "\u20AC"}, {1040, "\u20AC"},
        {1041, "\u00A5"}, {1043, "\u20AC"}, {1044, "kr"}, {1053, "kr"},     {2055, "CHF"},
        {2057, "\u00A3"}, {3081, "$"},      {4105, "$"},  {4108, "CHF"}};
    const auto found = symbols.find(localeId);
    // An unknown id, such as 99999 in the tests, answers "" rather than failing.
    return found == symbols.end() ? std::string() : found->second;
}

std::string QelCommonLocale::GetEuroSymbol() {
    return "\u20AC";
}

}  // namespace qel
