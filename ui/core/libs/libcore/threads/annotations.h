#pragma once
// Clang's thread-safety attributes: a member names the lock that guards it, a function the
// locks it needs or takes, and clang's -Wthread-safety checks every access at compile time.
// Other compilers see nothing.
#if defined(__clang__)
#define ZV_THREAD_ATTR(x) __attribute__((x))
#else
#define ZV_THREAD_ATTR(x)
#endif

#define CAPABILITY(x) ZV_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY ZV_THREAD_ATTR(scoped_lockable)
#define GUARDED_BY(x) ZV_THREAD_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) ZV_THREAD_ATTR(pt_guarded_by(x))
#define REQUIRES(...) ZV_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZV_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZV_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZV_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZV_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZV_THREAD_ATTR(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ATTR(no_thread_safety_analysis)
