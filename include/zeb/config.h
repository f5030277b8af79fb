/* The few forms every public header needs to read the same in C11 and in C++.
 * Owns: ZEB_STATIC_ASSERT (layout checks) and ZEB_ATOMIC (a field that threads update atomically). The
 * headers that include this one declare only plain records, constants and function types, so a C program
 * sees the same layouts as the modules and the host, which are C++. */
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

/* A layout check at the declaration it guards; the condition is its own message. */
#ifdef __cplusplus
#define ZEB_STATIC_ASSERT(...) static_assert(__VA_ARGS__, #__VA_ARGS__)
#else
#define ZEB_STATIC_ASSERT(...) _Static_assert(__VA_ARGS__, #__VA_ARGS__)
#endif

/* A field of type T that several threads read and write atomically. std::atomic<T> and C11 _Atomic(T) have
 * the size and alignment of T for the pointer-sized types used here (the records assert it); a C compiler
 * without atomics sees the plain T and must then not touch the field while modules may. */
#ifdef __cplusplus
#define ZEB_ATOMIC(T) std::atomic<T>
#elif defined(__STDC_NO_ATOMICS__)
#define ZEB_ATOMIC(T) T
#else
#define ZEB_ATOMIC(T) _Atomic(T)
#endif
