// The interface language file "/var/sys_lang": its first line is kept as it
// stands (readers compare two characters), an empty file means "cn", a
// missing one leaves the language unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ac_test_support.h"
#include "main.h"

namespace {

TEST(LanguageFile, FirstLineEmptyOrMissing)
{
    actest::ScratchRoot root;
    ::setenv("AC_ROOT", root.dir().c_str(), 1);   // read once, on first use

    struct Case {
        const char *file;   // nullptr: no file
        int want_rc;
        const char *want;
    } cases[] = {
        {"en\n", 0, "en\n"},
        {"en\nfr\n", 0, "en\n"},
        {"", 0, "cn"},
        {nullptr, -1, "xx"},   // left as it was
        {"0123456789012345678901234567890123456789", 0, "0123456789012345678901234567890"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(missing)");
        ::unlink(root.path("/var/sys_lang").c_str());
        if (c.file)
            root.write("/var/sys_lang", c.file);
        char lang[32];
        std::snprintf(lang, sizeof lang, "xx");
        EXPECT_EQ(get_ac_language_file(lang), c.want_rc);
        EXPECT_STREQ(lang, c.want);
    }
}

} // namespace
