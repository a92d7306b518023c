/*
 * Clang's thread-safety annotations, and the mutex, recursive mutex and
 * scoped guard that carry them (libstdc++'s std::mutex and std::lock_guard
 * carry none, so the analysis cannot see through them).
 *
 * The clang build (-Wthread-safety) checks them: a GUARDED_BY variable read
 * or written without its lock, a REQUIRES function called without the lock,
 * an EXCLUDES function called with it, and two locks taken in one function
 * against their ACQUIRED_AFTER order all fail that build. With GCC every
 * macro expands to nothing.
 *
 * The locks, what they guard and the one order in which they are taken are
 * listed in the daemon's design notes (cbb/ac_wtpv2/ac_local/DESIGN.md).
 *
 * Usage:
 *   extern ac_mutex g_table_mutex;
 *   extern int g_table_count GUARDED_BY(g_table_mutex);
 *   void table_add_locked(int n) REQUIRES(g_table_mutex);
 *   void table_add(int n) EXCLUDES(g_table_mutex)
 *   {
 *       ac_lock_guard hold(g_table_mutex);
 *       table_add_locked(n);
 *   }
 */
#ifndef AC_THREAD_SAFETY_H
#define AC_THREAD_SAFETY_H

#if defined(__clang__)
#define AC_TSA(x) __attribute__((x))
#else
#define AC_TSA(x)
#endif

#define CAPABILITY(x) AC_TSA(capability(x))
#define SCOPED_CAPABILITY AC_TSA(scoped_lockable)
#define GUARDED_BY(x) AC_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) AC_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) AC_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) AC_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) AC_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) AC_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) AC_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) AC_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) AC_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) AC_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) AC_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS AC_TSA(no_thread_safety_analysis)

#ifdef __cplusplus
#include <mutex>

/* std::mutex as the analysis sees it. Constant-initialised like std::mutex,
 * so a global one is usable before any constructor runs. */
class CAPABILITY("mutex") ac_mutex {
public:
    constexpr ac_mutex() noexcept = default;
    ac_mutex(const ac_mutex &) = delete;
    ac_mutex &operator=(const ac_mutex &) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

private:
    std::mutex m_;
};

/*
 * std::recursive_mutex as the analysis sees it. The analysis does not know
 * re-entry: take it once per function (a scoped hold) and let the callees
 * take it again themselves.
 */
class CAPABILITY("mutex") ac_recursive_mutex {
public:
    ac_recursive_mutex() = default;
    ac_recursive_mutex(const ac_recursive_mutex &) = delete;
    ac_recursive_mutex &operator=(const ac_recursive_mutex &) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

/* std::lock_guard for the two above: holds the lock for its scope. */
template <class Mutex>
class SCOPED_CAPABILITY ac_lock_guard {
public:
    explicit ac_lock_guard(Mutex &m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~ac_lock_guard() RELEASE() { m_.unlock(); }
    ac_lock_guard(const ac_lock_guard &) = delete;
    ac_lock_guard &operator=(const ac_lock_guard &) = delete;

private:
    Mutex &m_;
};

template <class Mutex>
ac_lock_guard(Mutex &) -> ac_lock_guard<Mutex>;

#endif /* __cplusplus */

#endif /* AC_THREAD_SAFETY_H */
