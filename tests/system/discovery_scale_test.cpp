// 512 APs admitted and running at once; the 513th finds no free tag.
#include "discovery_rig.h"

#include <set>

#include <gmock/gmock.h>

using namespace disc;
using apemu::ApSpec;
using apemu::ApState;

namespace {

class Scale : public Rig {};

constexpr int kTags = 512;

} // namespace

TEST_F(Scale, FiveHundredTwelveRunAndTheNextFindsNoTag)
{
    // 10.77.0.0/22 holds 513 APs. A slower clock than the other tests: the
    // scaled configuration time-out (20 s) must outlast admitting 512 APs at
    // once on a loaded machine, or APs are dropped and admitted again.
    start_daemon(22, "0.25");
    std::vector<ApSpec> aps;
    const apemu::Ip4 first = apemu::parse_ip("10.77.0.2");
    for (int i = 0; i <= kTags; ++i)
        aps.push_back(ApSpec::make(static_cast<uint32_t>(i), apemu::ip_text(apemu::ip_plus(first, i))));
    auto opt = test_options();
    opt.record = false;
    opt.discovery_retry = 1000ms;
    opt.echo_interval = 400ms;
    auto &emu = emulate(aps, opt);

    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0), "answer a discovery request");
    for (int i = 1; i < kTags; ++i)
        emu.start(i);
    const bool all = emu.wait_for([&] { return emu.count_in(ApState::Running) == kTags; }, 90s);
    ASSERT_TRUE(all) << emu.count_in(ApState::Running) << " of " << kTags << " running";

    // Every AP in the running state in the daemon's own dump, each with its
    // own tag from 1 to 512.
    std::vector<std::string> dump;
    const bool steady = actest::wait_until(
        [&] {
            dump = tag_dump();
            if (dump.size() != static_cast<size_t>(kTags))
                return false;
            for (const auto &l : dump)
                if (l.find("status=[4]") == std::string::npos)
                    return false;
            return true;
        });
    ASSERT_TRUE(steady) << dump.size() << " lines in the dump";
    std::set<int> tags;
    for (const auto &l : dump) {
        auto at = l.find("tag=[");
        ASSERT_NE(at, std::string::npos) << l;
        tags.insert(std::stoi(l.substr(at + 5)));
    }
    EXPECT_EQ(tags.size(), static_cast<size_t>(kTags));
    EXPECT_EQ(*tags.begin(), 1);
    EXPECT_EQ(*tags.rbegin(), kTags);

    // The burst lost nothing: every request of the 511 started at once was
    // read and answered (a repeated one with the same tag).
    unsigned requests = 0, answers = 0;
    for (int i = 0; i < kTags; ++i) {
        const auto st = emu.stats(i);
        requests += st.discovery_sent;
        answers += st.answers;
    }
    EXPECT_EQ(answers, requests);

    // The 513th: no answer at all, and the daemon says why.
    emu.start(kTags);
    // Said in place of an answer.
    EXPECT_TRUE(daemon_->wait_output("there is no useful tag"));
    EXPECT_FALSE(wait_admitted(kTags, 0ms));
    EXPECT_EQ(emu.stats(kTags).answers, 0u);
    EXPECT_EQ(emu.count_in(ApState::Running), kTags);
}
