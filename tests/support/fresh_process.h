// Runs part of a test in a fresh copy of the test program, for behaviour that
// happens once per process (a load on first use, a module pinned for good), so
// that the result never depends on which tests ran before:
//
//   ZEL_IN_FRESH_PROCESS({
//       loadOnce(path);
//       EXPECT_EQ(value(), 2);
//   });
//
// GoogleTest starts the program again with only the current test selected and
// runs the body there; the body's failures are printed by that copy and fail
// the test here. Statements of the test outside the body run in both copies.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

// Ends the fresh copy: prints the current test's failures to stderr (which the
// first copy shows) and exits with 1 when there were any, else 0.
[[noreturn]] inline void endFreshProcess() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (!part.failed()) continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: %s\n", part.file_name() != nullptr ? part.file_name() : "?",
                     part.line_number(), part.message());
    }
    std::fflush(stderr);
    std::_Exit(failed == 0 ? 0 : 1);
}

template <typename Body>
[[noreturn]] void runInFreshProcess(Body& body) {
    body();
    endFreshProcess();
}

}  // namespace testsupport

// The "threadsafe" style starts the program anew (on Windows every style does);
// the default "fast" style would fork this process with all its state.
#define ZEL_IN_FRESH_PROCESS(...)                                                                      \
    do {                                                                                               \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                \
        auto freshProcessBody = [&] __VA_ARGS__;                                                       \
        EXPECT_EXIT(::testsupport::runInFreshProcess(freshProcessBody), ::testing::ExitedWithCode(0), "") \
            << "in a fresh copy of the test program";                                                  \
    } while (0)
