// libboardio's GPIO poll table and thread, the registration with the GPIO
// driver and the reset button.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ac_test_support.h"
#include "boardio.h"
#include "boardio_test_util.h"

using boardtest::journal;
using boardtest::journal_since;
using boardtest::stdout_of;

namespace {

bool table_empty()
{
    static const struct gpio_opt zero[GPIO_SLOTS] = {};
    return std::memcmp(__gpio_opt, zero, sizeof zero) == 0;
}

std::string pid_words() { return " 0 " + std::to_string(getpid()); }

bool handler_installed(int sig)
{
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler == bcm47xxx_handle_sig_fromkernel;
}

} // namespace

TEST(BoardGpioTable, EmptyTableStartsNoThread)
{
    std::string out = stdout_of([] { EXPECT_EQ(__gpio_init(), 0); });
    EXPECT_EQ(out, "bcm47xxx_reg_gpio_tokernel(open): failed .\n");
    unsigned long rc = 0;
    out = stdout_of([&] { rc = __start_gpio_thread(); });
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(out, "No need to start gpio thread.\n");
}

TEST(BoardGpioTable, RegistrationBySlotNumber)
{
    __gpio_init();
    for (int id : {0, 16, -1, 1000}) {
        struct gpio_opt rec = {id, 3, 7, nullptr, nullptr};
        __reg_gpio_func(&rec);
        EXPECT_TRUE(table_empty()) << id;
    }
    __reg_gpio_func(nullptr);
    EXPECT_TRUE(table_empty());

    auto act = [](int) {};
    struct gpio_opt rec = {15, 4, 9, nullptr, +act};
    __reg_gpio_func(&rec);
    EXPECT_EQ(__gpio_opt[15].id, 15);
    EXPECT_EQ(__gpio_opt[15].period, 4u);
    EXPECT_EQ(__gpio_opt[15].arg, 9);
    EXPECT_EQ(__gpio_opt[15].action, +act);
    EXPECT_EQ(__gpio_opt[0].id, 0);
    __gpio_init();
    EXPECT_TRUE(table_empty());
}

namespace {

// The poll thread runs until the process ends, past the static
// destructors: what its slots touch is never freed.
struct Runs {
    std::atomic<int> passes{0};
    std::atomic<int> unarmed_checks{0};
    std::mutex mutex;
    std::vector<int> period2, period1, shared, event;
    std::vector<int> args;
};
Runs &g_runs = *new Runs;

void record(std::vector<int> &v, int arg)
{
    std::lock_guard<std::mutex> hold(g_runs.mutex);
    v.push_back(g_runs.passes.load());
    g_runs.args.push_back(arg);
}

} // namespace

// Slots are visited in number order each pass: slot 1 counts the passes.
TEST(BoardGpioThread, PeriodicAndEventSlots)
{
    __gpio_init();
    struct gpio_opt counter = {1, 0, 0, [] { ++g_runs.passes; return 0; }, [](int) { ADD_FAILURE() << "no event"; }};
    struct gpio_opt periodic = {2, 2, 42, nullptr, [](int a) { record(g_runs.period2, a); }};
    struct gpio_opt unarmed = {3, 0, 0, [] { ++g_runs.unarmed_checks; return 1; }, nullptr};
    struct gpio_opt event = {4, 0, 5, [] { return g_runs.passes.load() == 3 ? 1 : 0; },
                             [](int a) { record(g_runs.event, a); }};
    for (auto *r : {&counter, &periodic, &unarmed, &event})
        __reg_gpio_func(r);
    unsigned long id = 0;
    std::string out = stdout_of([&] { id = __start_gpio_thread(); });
    EXPECT_GT(id, 1u);
    EXPECT_EQ(out, "GPIO pthread Start pid[" + std::to_string(id) + "].\n");
    ASSERT_TRUE(actest::wait_until([] { return g_runs.passes.load() >= 11; }));
    std::lock_guard<std::mutex> hold(g_runs.mutex);
    ASSERT_GE(g_runs.period2.size(), 3u);
    EXPECT_EQ(std::vector<int>(g_runs.period2.begin(), g_runs.period2.begin() + 3), (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(g_runs.event, std::vector<int>{3});
    EXPECT_EQ(g_runs.unarmed_checks.load(), 0);
    // The periodic slot gets its argument, the event slot 0.
    EXPECT_EQ(g_runs.args.at(0), 42);
    EXPECT_EQ(g_runs.args.at(1), 0);
}

// Two periodic slots advance one counter: with period 1 each, the first
// runs every pass and the second never.
TEST(BoardGpioThread, PeriodicSlotsShareOneCounter)
{
    __gpio_init();
    struct gpio_opt counter = {1, 0, 0, [] { ++g_runs.passes; return 0; }, [](int) {}};
    struct gpio_opt first = {5, 1, 0, nullptr, [](int a) { record(g_runs.period1, a); }};
    struct gpio_opt second = {9, 1, 0, nullptr, [](int a) { record(g_runs.shared, a); }};
    for (auto *r : {&counter, &first, &second})
        __reg_gpio_func(r);
    ASSERT_GT(__start_gpio_thread(), 1u);
    ASSERT_TRUE(actest::wait_until([] { return g_runs.passes.load() >= 5; }));
    std::lock_guard<std::mutex> hold(g_runs.mutex);
    ASSERT_GE(g_runs.period1.size(), 4u);
    EXPECT_EQ(std::vector<int>(g_runs.period1.begin(), g_runs.period1.begin() + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(g_runs.shared.empty());
}

// ---------------------------------------------------------------- driver

namespace {

struct RegisterCase {
    const char *name;
    const char *device;    // content of /dev/gpio; nullptr = no device
    const char *printed;
    int ioctls;            // requests journalled
    bool installed;
};

const RegisterCase kRegister[] = {
    {"no_device", nullptr, "bcm47xxx_reg_gpio_tokernel(open): failed .\n", 0, false},
    {"first_request_refused", "refuse 0xc0084706\n", "bcm47xxx_reg_gpio_tokernel(ioctl): failed .\n", 0, false},
    {"second_request_refused", "refuse 0xc0084707\n", "wps:bcm47xxx_reg_gpio_tokernel(ioctl): failed .\n", 1, false},
    {"registered", "", "", 2, true},
};

// Test names carry the case; nothing else is printed.
void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }

class BoardGpioRegister : public ::testing::TestWithParam<RegisterCase> {};

} // namespace

TEST_P(BoardGpioRegister, DriverRequestsAndHandlers)
{
    const RegisterCase &c = GetParam();
    if (c.device)
        boardtest::root().write("/dev/gpio", c.device);
    size_t before = journal().size();
    std::string out = stdout_of([] { EXPECT_EQ(__gpio_init(), 0); });
    EXPECT_EQ(out, c.printed);
    const std::vector<std::string> all = {"ioctl /dev/gpio 0xc0084706" + pid_words(),
                                          "ioctl /dev/gpio 0xc0084707" + pid_words()};
    EXPECT_EQ(journal_since(before), std::vector<std::string>(all.begin(), all.begin() + c.ioctls));
    EXPECT_EQ(handler_installed(SIGUSR2), c.installed);
    EXPECT_EQ(handler_installed(SIGUSR1), c.installed);
    // The table is usable whatever the driver said.
    struct gpio_opt rec = {2, 1, 0, nullptr, [](int) {}};
    __reg_gpio_func(&rec);
    EXPECT_EQ(__gpio_opt[2].id, 2);
}

INSTANTIATE_TEST_SUITE_P(Driver, BoardGpioRegister, ::testing::ValuesIn(kRegister),
                         [](const auto &p) { return std::string(p.param.name); });

// A press of the reset button (SIGUSR2 from the driver) restores the factory
// settings and reboots; a second press and SIGUSR1 do nothing.
TEST(BoardResetButton, PressRestoresAndReboots)
{
    boardtest::root().write("/dev/gpio", "");
    __gpio_init();
    ASSERT_TRUE(handler_installed(SIGUSR2));
    size_t before = journal().size();

    fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    bool done = actest::wait_until([&] { return journal_since(before).size() >= 2; });
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(journal_since(before), (std::vector<std::string>{"RestoreMTD 1", "reboot"}));
    EXPECT_EQ(out, "[bcm47xxx_handle_sig_fromkernel]Start Reset default factory settings.\n");

    struct sigaction sa;
    sigaction(SIGUSR2, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);   // ignored: the process lives on
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Registering again arms the button again: a later press restores once more.
    before = journal().size();
    __gpio_init();   // journals the two driver requests
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_TRUE(actest::wait_until([&] { return journal_since(before).size() >= 4; }));
    auto lines = journal_since(before);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"RestoreMTD 1", "reboot"}));
}
