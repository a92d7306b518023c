// Switch ports: link bits from the link summary register, the debounced
// link check of a WAN port, speed and duplex, mirroring, LEDs, the switch
// driver's loading. Register writes are "et" shell lines; register reads are
// private requests of the Ethernet driver.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ac_env.h"
#include "board_dev.h"
#include "boardio.h"
#include "libcommon.h"
#include "nvram.h"
#include "ports_internal.h"

namespace {

constexpr int kPorts = 5;
constexpr int link_mask_table[kPorts] = {1, 2, 4, 8, 16};
constexpr unsigned long kSwitchRegRead = 0x89fe;   // SIOCDEVPRIVATE + 14
constexpr unsigned long kPhyRegRead = 0x89f9;      // SIOCDEVPRIVATE + 9
// The page sits in the upper 16 bits of the request word and the register in the lower 16.
constexpr uint32_t kLinkSummary = 1u << 16 | 0;    // page 1, register 0
constexpr int kLinkSamples = 20;

// Sends the request word in words[0] and takes the answer from words[1]. A failed request gives 0,
// which callers cannot tell from a register that reads 0, so in the link summary it looks like
// every port being down.
uint32_t driver_read(unsigned long request, uint32_t word)
{
    uint32_t words[2] = {word, 0};
    if (board_eth_request("eth0", request, words) != 0)
        return 0;
    return words[1];
}

// The number at the start of "/var/port%d" (first 7 characters); 0 when
// the file is missing.
int port_file_state(int num)
{
    char path[64];
    snprintf(path, sizeof path, "/var/port%d", num);
    int fd = open(ac_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Reading at most 7 of the 8 bytes leaves room for the terminator that strtol needs. Text
    // without a leading number gives 0, the same as a missing file.
    char buf[8] = {0};
    ssize_t n;
    do {
        n = read(fd, buf, 7);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    return static_cast<int>(strtol(buf, nullptr, 10));
}

// Samples the link of a port against a stored state: 2 at once when the
// first sample agrees; else 20 samples, 1 ms apart, that must all disagree.
int debounce(int port, int stored)
{
    int first = __GetPortLink(port);
    if (first == stored) {
        ac_usleep(1000);
        __GetPortLink(port);
        return 2;
    }
    // The first sample counts too, so the loop starts at 1 and makes 19 more, taking at least 19
    // ms in all.
    int ups = first == 1, downs = first == 0;
    for (int i = 1; i < kLinkSamples; ++i) {
        ac_usleep(1000);
        if (__GetPortLink(port))
            ++ups;
        else
            ++downs;
    }
    // One differing sample spoils the run: with stored 1, 20 down samples give 0, but 19 down and
    // one up give 2. A stored value other than 0 or 1 matches neither test, so it also ends in 2.
    if (stored == 0 && ups == kLinkSamples)
        return 1;
    if (stored == 1 && downs == kLinkSamples)
        return 0;
    return 2;
}

// Any reg other than 0x30 is written as register 0, the only other one et_set_speed passes. A
// further register needs its own format here.
void robowr_page(int page, int reg, unsigned value)
{
    // The register 0x30 write carries two blanks, as the board's scripts do.
    if (reg == 0x30)
        doSystemCmd("et robowr 0x%x  0x30 0x%04x", page, value);
    else
        doSystemCmd("et robowr 0x%x 0 0x%04x", page, value);
}

void led_regs(bool reg18_on, bool reg1a_on)
{
    doSystemCmd(reg18_on ? "et robowr 0x0 0x18 0x01ff" : "et robowr 0x0 0x18 0x0");
    doSystemCmd(reg1a_on ? "et robowr 0x0 0x1a 0x01ff" : "et robowr 0x0 0x1a 0x0");
}

} // namespace

extern "C" {

int mdio_read(int, int)
{
    return static_cast<int>(driver_read(kSwitchRegRead, kLinkSummary));
}

// Each call reads the register afresh, which is what lets debounce sample over time. A summary of
// 0x05 means ports 0 and 2 are up. A port out of range reads as down and never indexes the mask
// table.
int __GetPortLink(int port)
{
    if (port < 0 || port >= kPorts)
        return 0;
    return (static_cast<uint32_t>(mdio_read(0, 0)) & static_cast<uint32_t>(link_mask_table[port])) ? 1 : 0;
}

int phy_reg_read(int word)
{
    return static_cast<int>(driver_read(kPhyRegRead, static_cast<uint32_t>(word)));
}

int mdio_write(int, int, int) { return 0; }

int GetPortLink(int num) { return port_file_state(num); }

// Answers from the stored state file, not from a fresh register read. num 11, for example, looks
// up WAN entry 1.
int get_phy_link(int num)
{
    if (num < 10 || num >= 10 + kPorts)
        return 0;
    return GetPortLink(boardio_wan_port(num - 10));
}

int __check_phy_link(int wan, int)
{
    // A missing file counts as down, so a link that is already up is reported as 1 on the first
    // check.
    int stored = port_file_state(wan);
    int answer = debounce(wanid_to_sw_port(wan + 1), stored);
    // Storing the new state makes the next call compare against it, so a change is reported once.
    // On 2 the file stays as it is.
    if (answer == 0 || answer == 1)
        doSystemCmd("echo %d > /var/port%d", answer, wan);
    return answer;
}

// The caller should take over an answer of 0 or 1 as its next last, and keep the old value on 2.
int __check_phy_link_switch(int port, int last) { return debounce(port, last); }

int et_set_speed(int port, int code)
{
    if (port < 0 || port >= kPorts)
        return -1;
    // Codes 0 to 3 are forced 10 / 100 Mbit/s; the control words' bit 0x0100
    // (full duplex) decides their names.
    struct Forced {
        const char *name;
        unsigned control;
    };
    static constexpr Forced kForced[4] = {
        {"10FULL", 0x0100}, {"10HALF", 0x0000}, {"100FULL", 0x2100}, {"100HALF", 0x2000}};
    // Each port has its own register page: port 3 uses 0x13.
    const int page = 0x10 + port;
    doSystemCmd("et robowr 0x92 0 0");
    if (code >= 0 && code <= 3) {
        printf("set port %d to %s\n", port, kForced[code].name);
        robowr_page(page, 0x30, 0xf277);
        robowr_page(page, 0, kForced[code].control);
    } else if (code == 5) {
        printf("set port %d to %s\n", port, "1000FULL");
        doSystemCmd("et -i eth0 phywr %d 9 0x%04x", port, 0x0e00);
        doSystemCmd("et -i eth0 phywr %d 4 0x%04x", port, 0x0c01);
        doSystemCmd("et -i eth0 phywr %d 0 0x%04x", port, 0x1340);
        // The page gets the same control word as in the AUTO case; the 1000FULL case differs in
        // its PHY writes.
        robowr_page(page, 0, 0x9140);
    } else {
        // Every code outside 0 to 3 and 5 lands here, including the -1 that set_eth_mode_speed
        // passes for automatic duplex.
        printf("set port %d to %s\n", port, "AUTO");
        doSystemCmd("et -i eth0 phywr %d 0 0x%04x", port, 0x9140);
        robowr_page(page, 0, 0x9140);
    }
    return 0;
}

int set_eth_mode_speed(int port, int duplex, int speed)
{
    int code;
    // Automatic duplex wins over the speed choice, which is not even checked then. Otherwise speed
    // 1 with duplex 1 gives code 2, 100FULL, and speed 2 gives code 5 whatever the duplex.
    if (duplex == 0) {
        code = -1;
    } else if (speed == 0) {
        code = duplex == 1 ? 0 : 1;
    } else if (speed == 1) {
        code = duplex == 1 ? 2 : 3;
    } else if (speed == 2) {
        code = 5;
    } else {
        printf("ERR:wrong speed selection!\n");
        return -1;
    }
    et_set_speed(port, code);
    return 1;
}

// Switching off writes zero to all three registers without checking mask or capture_port.
// Switching on checks both before the first write, so a refusal leaves the registers unchanged.
int set_port_mirror(int on, int mask, int capture_port)
{
    unsigned capture = 0, mirrored = 0;
    if (on) {
        unsigned m = static_cast<unsigned>(mask) & 0xffffu;
        if (capture_port < 0 || capture_port > 4 || m > 0x1f)
            return 0;
        capture = 0x8000u | static_cast<unsigned>(capture_port);
        // The capture port is taken out of the mirrored set: mask 0x1f with capture port 4 gives
        // capture 0x8004 and mirrored 0x0f.
        mirrored = m & ~(1u << capture_port);
    }
    doSystemCmd("et robowr 02 0x10 0x%08x", capture);
    doSystemCmd("et robowr 02 0x12 0x%08x", mirrored);
    doSystemCmd("et robowr 02 0x1c 0x%08x", mirrored);
    return 1;
}

int get_eth_status(int port, int *speed, int *duplex)
{
    if (port < 0 || port > 5)
        return -1;
    static const char *const kSpeedCmd = "et robord 0x01 0x04";
    static const char *const kDuplexCmd = "et robord 0x01 0x08";
    printf("++++++++++++++++++++\n%s\n", kSpeedCmd);
    int v = get_cmd_ret(kSpeedCmd);
    if (v < 0) {
        printf("get_cmd_ret failed\n");
        return -4;
    }
    // Two bits per port: for port 2 a summary of 0x20 is shifted right by 4 and gives 2.
    int s = static_cast<int>((static_cast<unsigned>(v) >> (2 * port)) & 3u);
    int d = get_cmd_ret(kDuplexCmd);
    if (d < 0) {
        // Reporting a duplex read from a failed answer would be a guess.
        printf("get_cmd_ret failed\n");
        // The speed was read correctly, so it is still handed over; duplex stays untouched despite
        // the -4.
        if (speed)
            *speed = s;
        return -4;
    }
    int dup = static_cast<int>((static_cast<unsigned>(d) >> port) & 1u);
    if (speed)
        *speed = s;
    if (duplex)
        *duplex = dup;
    printf("%d,%d\n", s, dup);
    return 0;
}

int get_cmd_ret(const char *cmd)
{
    FILE *fp = cmd ? board_popen(cmd) : nullptr;
    if (!fp) {
        printf("Popen failed\n");
        return -1;
    }
    char buf[255] = {0};
    if (!fgets(buf, sizeof buf, fp))
        buf[0] = '\0';
    printf("cmd:%s,buf:%s-------------\n", cmd, buf);
    if (board_pclose(fp) == -1) {
        printf("pclose failed\n");
        return -2;
    }
    // Base 16 accepts the digits with or without a 0x prefix. A command that prints nothing, or no
    // hexadecimal number, gives 0 and not an error.
    return static_cast<int>(strtoul(buf, nullptr, 16));
}

int down_phy_connect(int port)
{
    doSystemCmd("et phywr %d 0x0 0x1340", port);
    // The port digit is pasted after 0x1, giving the same page as 0x10 + port in et_set_speed, so
    // this holds only for one-digit ports.
    return doSystemCmd("et robowr 0x1%d 0x0 0x1340", port);
}

void load_kernel_modules(void)
{
    doSystemCmd("insmod /lib/modules/2.6.36.4brcmarm/kernel/drivers/net/et/et.ko");
    doSystemCmd("insmod /lib/modules/2.6.36.4brcmarm/kernel/drivers/net/proxyarp/proxyarp.ko");
    // smp_affinity takes a hexadecimal CPU mask, so 2 ties the interrupt to CPU 1.
    doSystemCmd("echo 2 > /proc/irq/163/smp_affinity");
    doSystemCmd("echo 2 > /proc/irq/169/smp_affinity");
}

void set_eth_led(int mode)
{
    switch (mode) {
    case 0: led_regs(false, false); break;
    case 1: led_regs(true, false); break;
    case 2: led_regs(false, true); break;
    default: led_regs(true, true); break;
    }
}

int set_all_led(int mode)
{
    // The open acts as a gate: if it fails, neither the radios nor the LED registers are touched.
    int fd = board_dev_open("/dev/gpio");
    if (fd < 0) {
        printf("bcm47xxx_reg_gpio_tokernel(open): failed .\n");
        return -1;
    }
    const char *word = mode == 0 ? "down" : mode == 1 ? "up" : mode == 2 ? "" : nullptr;
    if (word) {
        doSystemCmd("wl -i eth1 %s", word);
        doSystemCmd("wl -i eth2 %s", word);
    }
    // Mode 2 turns both registers on here, while set_eth_led turns on only 0x1a for it. Modes
    // outside 0 to 2 also turn both on but leave the radios alone.
    switch (mode) {
    case 0: led_regs(false, false); break;
    case 1: led_regs(true, false); break;
    default: led_regs(true, true); break;
    }
    board_dev_close(fd);
    return 0;
}

void set_internet_led(int) {}

} // extern "C"
