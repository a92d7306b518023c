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
    start_daemon(22);   // 10.77.0.0/22 holds 513 APs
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

    const auto dump = tag_dump();
    ASSERT_EQ(dump.size(), static_cast<size_t>(kTags));
    std::set<int> tags;
    for (int i = 0; i < kTags; ++i)
        tags.insert(emu.tag(i));
    EXPECT_EQ(tags.size(), static_cast<size_t>(kTags));
    EXPECT_EQ(*tags.begin(), 1);
    EXPECT_EQ(*tags.rbegin(), kTags);
    for (const auto &l : dump)
        EXPECT_NE(l.find("status=[4]"), std::string::npos) << l;

    // The 513th: no answer at all, and the daemon says why.
    emu.start(kTags);
    EXPECT_TRUE(daemon_->wait_output("there is no useful tag", 5s));
    EXPECT_FALSE(wait_admitted(kTags, 2s));
    EXPECT_EQ(emu.stats(kTags).answers, 0u);
    EXPECT_EQ(emu.count_in(ApState::Running), kTags);
}
