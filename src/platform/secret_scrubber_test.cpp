#include "platform/secret_scrubber.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(SecretScrubberTest, MasksPasswordsUserInfoRegisteredSecretsAndCardNumbers) {
    registerSecret("Sc7ubbed-value");
    struct Case {
        const char* text;
        const char* scrubbed;
    };
    const Case cases[] = {
        {"ftp://edi:S3cret@127.0.0.1/in", "ftp://edi:********@127.0.0.1/in"},
        {"a postgresql://u:p@h/db and b http://x:y@z", "a postgresql://u:********@h/db and b http://x:********@z"},
        {"http://host/path@x:1", "http://host/path@x:1"},
        {"Pwd=abc123; user=u", "Pwd=********; user=u"},
        {"i_sPassword  = S3cret-ftp)", "i_sPassword  = ********)"},
        {"passwd: 'two words' pwd=\"q\"", "passwd: '********' pwd=\"********\""},
        {"password=", "password="},
        {"pwd=a pwd=b pwd=c", "pwd=******** pwd=******** pwd=********"},
        {"pwd=********", "pwd=********"},
        {"PASSWORD=x&user=y", "PASSWORD=********&user=y"},
        {"passwords are fine", "passwords are fine"},
        {"retry with Sc7ubbed-value.", "retry with ********."},
        {"card 4111111111111111 or 4111111111111112", "card ************1111 or 4111111111111112"},
        {"id 6543210987654321098765 amount 4111", "id 6543210987654321098765 amount 4111"},
        {"file orders20261212180206.xml", "file orders20261212180206.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(scrubSecrets(c.text), c.scrubbed) << c.text;
}

TEST(SecretScrubberTest, AnEntryFullOfSecretsIsScrubbedWhole) {
    // Many hits in one long entry: every one masked, nothing else changed.
    std::string text, expected;
    for (int k = 0; k < 200000; ++k) {
        text += "pwd=a ";
        expected += "pwd=******** ";
    }
    EXPECT_EQ(scrubSecrets(text), expected);
    std::string uris, maskedUris;
    for (int k = 0; k < 50000; ++k) {
        uris += "ftp://u:p@h ";
        maskedUris += "ftp://u:********@h ";
    }
    EXPECT_EQ(scrubSecrets(uris), maskedUris);
}

}  // namespace
}  // namespace qel
