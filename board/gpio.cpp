// GPIO poll table and its thread, and the reset button that the GPIO driver
// signals to the registered process.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "ac_env.h"
#include "board_dev.h"
#include "boardio.h"
#include "libcommon.h"
#include "nvram.h"

struct gpio_opt __gpio_opt[GPIO_SLOTS];

namespace {

constexpr unsigned long kGpioRegister = 0xc0084706;   // _IOWR('G', 6, 8 bytes)
constexpr unsigned long kGpioSignals = 0xc0084707;    // _IOWR('G', 7, 8 bytes)

// The handler only notes a press: the restore writes files and runs a shell
// line, which a signal handler must not do, so a worker thread acts on it.
sem_t g_reset_sem;
pthread_once_t g_reset_once = PTHREAD_ONCE_INIT;
bool g_reset_ready = false;

void *reset_worker(void *)
{
    for (;;) {
        if (sem_wait(&g_reset_sem) != 0)
            continue;   // EINTR
        printf("[%s]Start Reset default factory settings.\n", "bcm47xxx_handle_sig_fromkernel");
        fflush(stdout);
        RestoreMTD(1);
        doSystemCmd("reboot");
    }
    return nullptr;
}

void start_reset_worker()
{
    if (sem_init(&g_reset_sem, 0, 0) != 0) {
        printf("bcm47xxx_reg_gpio_tokernel: reset semaphore: %s\n", strerror(errno));
        return;
    }
    // The worker takes no signal of its own: the presses go to the others.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    pthread_t t;
    int rc = pthread_create(&t, nullptr, reset_worker, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        printf("bcm47xxx_reg_gpio_tokernel: reset thread: %s\n", strerror(rc));
        sem_destroy(&g_reset_sem);
        return;
    }
    pthread_detach(t);
    g_reset_ready = true;
}

} // namespace

extern "C" {

int __gpio_init(void)
{
    std::memset(__gpio_opt, 0, sizeof __gpio_opt);
    gpio_init_by_puduct();
    return 0;
}

void __reg_gpio_func(const struct gpio_opt *rec)
{
    if (!rec || rec->id < 1 || rec->id >= GPIO_SLOTS)
        return;
    struct gpio_opt &slot = __gpio_opt[rec->id];
    slot.id = rec->id;
    slot.period = rec->period;
    slot.arg = rec->arg;
    slot.check = rec->check;
    slot.action = rec->action;
}

unsigned long __start_gpio_thread(void)
{
    bool used = false;
    for (const auto &slot : __gpio_opt)
        used = used || slot.id != 0;
    if (!used) {
        printf("No need to start gpio thread.\n");
        return 1;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, __gpio_func_pthread, nullptr) != 0)
        return 0;
    printf("GPIO pthread Start pid[%lu].\n", static_cast<unsigned long>(t));
    return static_cast<unsigned long>(t);
}

void *__gpio_func_pthread(void *)
{
    int tick = 0;   // one counter for every periodic slot
    for (;;) {
        for (auto &slot : __gpio_opt) {
            if (slot.id == 0)
                continue;
            if (slot.period != 0) {
                if (tick == 0 && slot.action)
                    slot.action(slot.arg);
                if (static_cast<unsigned int>(tick) < slot.period)
                    ++tick;
                else
                    tick = 0;
            } else if (slot.check && slot.action && slot.check()) {
                slot.action(0);
            }
        }
        ac_sleep(1);
    }
    return nullptr;
}

int gpio_init_by_puduct(void)
{
    return bcm47xxx_reg_gpio_tokernel();
}

int bcm47xxx_reg_gpio_tokernel(void)
{
    int fd = board_dev_open("/dev/gpio");
    if (fd < 0) {
        printf("bcm47xxx_reg_gpio_tokernel(open): failed .\n");
        return 0;
    }
    // The driver reads the process id from the second word; the first is
    // left zero.
    uint32_t arg[2] = {0, static_cast<uint32_t>(getpid())};
    if (board_dev_ioctl(fd, kGpioRegister, arg, sizeof arg) != 0) {
        printf("bcm47xxx_reg_gpio_tokernel(ioctl): failed .\n");
        board_dev_close(fd);
        return 0;
    }
    if (board_dev_ioctl(fd, kGpioSignals, arg, sizeof arg) != 0) {
        printf("wps:bcm47xxx_reg_gpio_tokernel(ioctl): failed .\n");
        board_dev_close(fd);
        return 0;
    }
    board_dev_close(fd);
    pthread_once(&g_reset_once, start_reset_worker);
    if (!g_reset_ready)
        return 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = bcm47xxx_handle_sig_fromkernel;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    return 0;
}

void bcm47xxx_handle_sig_fromkernel(int sig)
{
    if (sig != SIGUSR2)
        return;
    // A second press while the restore runs does nothing.
    struct sigaction ign;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    int saved = errno;
    sigaction(SIGUSR2, &ign, nullptr);
    sem_post(&g_reset_sem);
    errno = saved;
}

} // extern "C"
