/*
 * libboardio: board support of the appliance, loaded by the daemons and by
 * the platform's own programs: polled GPIO handlers and the reset button;
 * the switch port layout with its VLAN interfaces, bridges and MAC
 * addresses; port link, speed, mirroring, LEDs and switch registers.
 *
 * Devices are reached through board_dev.h, shell lines through doSystemCmd,
 * nvram through nvram.h. Diagnostics are plain lines on standard output.
 * No function throws.
 */
#ifndef BOARDIO_H
#define BOARDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARDIO_API __attribute__((visibility("default")))

/* ------------------------------------------------ GPIO poll table, reset */

#define GPIO_SLOTS 16     /* slot 0 is never used */

/* One slot of the poll table; a caller fills one and hands it to
 * __reg_gpio_func. */
struct gpio_opt {
    int id;                   /* 1 to 15; 0 = free slot */
    unsigned int period;      /* 0 = event slot, else periodic */
    int arg;                  /* argument of a periodic slot's action */
    int (*check)(void);       /* event test: non-zero means "event" */
    void (*action)(int);      /* the handler */
};

BOARDIO_API extern struct gpio_opt __gpio_opt[GPIO_SLOTS];

/* Empties the table and registers the process with the GPIO driver. 0. */
BOARDIO_API int __gpio_init(void);
/* Copies the record into slot rec->id when that is 1 to 15. */
BOARDIO_API void __reg_gpio_func(const struct gpio_opt *rec);
/* Starts the poll thread when a slot is used: its id; 0 when it cannot be
 * created; 1 when no slot is used. */
BOARDIO_API unsigned long __start_gpio_thread(void);
/* The poll thread: one pass over the table a second, forever. */
BOARDIO_API void *__gpio_func_pthread(void *unused);
/* Board-specific GPIO set-up (bcm47xxx_reg_gpio_tokernel). 0. */
BOARDIO_API int gpio_init_by_puduct(void);
/* Registers the process with "/dev/gpio" for button signals and installs the
 * handler for SIGUSR2 (reset) and SIGUSR1. 0. */
BOARDIO_API int bcm47xxx_reg_gpio_tokernel(void);
/* The button signal handler. */
BOARDIO_API void bcm47xxx_handle_sig_fromkernel(int sig);

/* ------------------------------------ switch ports, VLANs, bridges, MACs */

/* Lays out the ports from the role text (wans.location, such as
 * "1 1 0 0 0") for wan_num WANs: 5, or -1 when the text is missing or
 * malformed (nothing changed). */
BOARDIO_API int pre_init_vlan(int wan_num, const char *text);
/* The five entries of the WAN / LAN port table as "%d " each into buf
 * (61 bytes). */
BOARDIO_API void get_wan_id(char *buf);
BOARDIO_API void get_lan_id(char *buf);
/* Interface name of an interface number ("" for an unknown number). */
BOARDIO_API const char *get_eth_name(int num);
/* MAC of eth0 and eth0.1 and the VLAN interfaces of the groups. 0 (-1 for a
 * missing MAC). */
BOARDIO_API int init_eth(const unsigned char *mac);
/* br0 over eth0.1 and one bridge per group above threshold. 0. */
BOARDIO_API int init_bridge(int threshold);
/* One bridge over one interface (both plain interface names). */
BOARDIO_API void init_one_bridge(const char *bridge, const char *ifname);
/* Ethernet MAC into buf (6 bytes): 1, or 0 for a missing buffer. */
BOARDIO_API int get_mac(unsigned char *buf);
/* MAC of radio 23 or 27: 1 when read from nvram, 0 when the default was
 * used or buf is missing. */
BOARDIO_API int get_wlan_mac(int radio, unsigned char *buf);
/* Stores the Ethernet MAC in nvram and the second store: 1, 0 for a missing
 * MAC. */
BOARDIO_API int set_mac(const unsigned char *mac);
/* 0; writes nothing. */
BOARDIO_API int get_mfg_mac(unsigned char *buf);
/* Does nothing. */
BOARDIO_API void vlan_config(int a, int b);

/* ------------------------- port link, speed, mirroring, LEDs, registers */

/* Link bit of switch port 0 to 4 from the link summary: 1 or 0. */
BOARDIO_API int __GetPortLink(int port);
/* The link summary register (page 1, register 0); 0 on failure. */
BOARDIO_API int mdio_read(int unused1, int unused2);
/* The PHY register read's answer for a request word; 0 on failure. */
BOARDIO_API int phy_reg_read(int word);
/* Does nothing; 0. */
BOARDIO_API int mdio_write(int a, int b, int c);
/* The number stored in "/var/port%d"; 0 when missing. */
BOARDIO_API int GetPortLink(int num);
/* GetPortLink of the switch port of WAN entry num - 10 (num 10 to 14). */
BOARDIO_API int get_phy_link(int num);
/* Debounced link check of a WAN port against its file: 0 went down, 1 came
 * up, 2 no change. */
BOARDIO_API int __check_phy_link(int wan, int unused);
/* The same against a state the caller keeps; stores nothing. */
BOARDIO_API int __check_phy_link_switch(int port, int last);
/* Applies a speed code to port 0 to 4: 0, or -1. */
BOARDIO_API int et_set_speed(int port, int code);
/* Duplex choice (0 auto, 1 full, other half) and speed choice (0 10, 1 100,
 * 2 1000 Mbit/s) to a speed code: 1, or -1 for another speed choice. */
BOARDIO_API int set_eth_mode_speed(int port, int duplex, int speed);
/* Port mirroring on or off: 1 when written, 0 when refused. */
BOARDIO_API int set_port_mirror(int on, int mask, int capture_port);
/* Speed (2 bits) and duplex (1 bit) of port 0 to 5: 0, -1 for another port,
 * -4 when a summary cannot be read. */
BOARDIO_API int get_eth_status(int port, int *speed, int *duplex);
/* The first output line of a shell command as a hexadecimal number; -1 when
 * it cannot be started, -2 when it cannot be closed. */
BOARDIO_API int get_cmd_ret(const char *cmd);
/* Restarts auto-negotiation of a port: the second command's result. */
BOARDIO_API int down_phy_connect(int port);
/* Loads the switch and proxy-ARP drivers. */
BOARDIO_API void load_kernel_modules(void);
/* Port LEDs by mode. */
BOARDIO_API void set_eth_led(int mode);
/* Radios and port LEDs by mode: 0, or -1 when "/dev/gpio" cannot be opened. */
BOARDIO_API int set_all_led(int mode);
/* Does nothing. */
BOARDIO_API void set_internet_led(int on);

#ifdef __cplusplus
}
#endif

#endif /* BOARDIO_H */
