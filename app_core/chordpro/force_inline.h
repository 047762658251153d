// QZV_FORCE_INLINE: the ChordPro reader's inlining by force, in optimised builds only.
#pragma once

// QZV_FORCE_INLINE marks the reader's hot helpers, which an optimised build inlines into their
// callers whatever the compiler's own estimate. Under AddressSanitizer or the fuzzer's coverage
// every inlined copy carries its checks and counters: the forced copies made one function of the
// tokenizer take about thirty seconds of code generation (two in all without them), so there the
// compiler chooses as for any other function.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(coverage_sanitizer)
#define QZV_FORCE_INLINE
#endif
#endif
#ifndef QZV_FORCE_INLINE
#define QZV_FORCE_INLINE __attribute__((always_inline))
#endif
