// Annotations that let clang check, at compile time, which lock guards which data.
#pragma once

// Under clang (-Wthread-safety) each macro becomes the attribute of the same
// meaning, and the compiler reports a guarded member touched without its lock, a
// function called without a lock it requires (or with one it takes itself), and a
// lock still held, or not held, where a scope ends. Under other compilers every
// macro is empty, so the annotations cost nothing and change no code.
//
// The vocabulary:
// - CAPABILITY(name) marks a lock type; SCOPED_CAPABILITY a guard object that
//   holds a lock for its own lifetime.
// - GUARDED_BY(lock): the member is read and written only with `lock` held;
//   PT_GUARDED_BY(lock): the same for what the member points to.
// - REQUIRES(lock...): the caller holds the locks; EXCLUDES(lock...): the caller
//   does not (the function takes them itself).
// - ACQUIRE/RELEASE(lock...): the function takes or lets go of the locks (of the
//   object itself when none is named); TRY_ACQUIRE(result, lock...) takes them when
//   it answers `result`.
// - RETURN_CAPABILITY(lock): the function answers that lock, so a caller's use of
//   the answer counts as the lock itself.
// - NO_THREAD_SAFETY_ANALYSIS exempts one function whose locking the analysis
//   cannot follow; each use says why next to it.

#if defined(__clang__)
#define OMBRIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OMBRIX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) OMBRIX_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY OMBRIX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) OMBRIX_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) OMBRIX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) OMBRIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OMBRIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) OMBRIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OMBRIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OMBRIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) OMBRIX_THREAD_ANNOTATION(lock_returned(lock))
#define NO_THREAD_SAFETY_ANALYSIS OMBRIX_THREAD_ANNOTATION(no_thread_safety_analysis)
