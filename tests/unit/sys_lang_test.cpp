// The interface language: every thread reads it while the control socket may
// set it, so each copy is whole (one of the texts set, never a mix of two),
// and a set keeps the text up to its first NUL, at most 31 characters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "acwtp_sys_lang.h"

namespace {

TEST(SysLang, SetKeepsTheTextUpToItsNulAndAtMost31Characters)
{
    const std::string forty(40, 'a');
    struct Case {
        const char *text;
        size_t len;
        const char *want;
    } cases[] = {
        {"en", 2, "en"},
        {"enX", 3, "enX"},         // no terminator within len
        {"en\n", 3, "en\n"},       // the language file's line end stays
        {"e\0n", 3, "e"},
        {"cnzz", 2, "cn"},
        {forty.c_str(), forty.size(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {forty.c_str(), AC_SYS_LANG_LEN - 1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto &c : cases) {
        ac_sys_lang_set("zz");
        ac_sys_lang_set(c.text, c.len);
        EXPECT_STREQ(ac_sys_lang_get().text, c.want) << c.text;
    }
    ac_sys_lang_set("cn");
    EXPECT_STREQ(ac_sys_lang_get().text, "cn");
}

TEST(SysLang, EveryCopyIsOneOfTheTextsSetWhileAnotherThreadSetsThem)
{
    const std::string longer(AC_SYS_LANG_LEN - 1, 'e');
    const std::string shorter = "cn";
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000; ++i)
            ac_sys_lang_set((i & 1 ? longer : shorter).c_str());
        done = true;
    });
    long torn = 0;
    while (!done) {
        const std::string got = ac_sys_lang_get().text;
        if (got != longer && got != shorter)
            ++torn;
    }
    setter.join();
    EXPECT_EQ(torn, 0);
    ac_sys_lang_set("cn");
}

} // namespace
