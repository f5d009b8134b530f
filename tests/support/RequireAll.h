#pragma once

// A test that cannot run on this machine (no JACK server, no soundfont, no display, a missing
// tool) is skipped when a developer runs it by hand, with its reason. The README's test command,
// which CI runs, sets MIDITRONKEL_REQUIRE_ALL=1: there such a test fails with the same reason,
// so a package missing from tools/packages.txt or a server that would not start can never pass
// as a green run.
//
//     if (!server.Running()) {
//         CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
//     }
//
// Like GTEST_SKIP() it returns from the current function (a test body or SetUp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace mt::test {

inline bool RequireAll() {
    const char* value = std::getenv("MIDITRONKEL_REQUIRE_ALL");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace mt::test

#define CANNOT_RUN()                                                                           \
    return GTEST_MESSAGE_(::mt::test::RequireAll()                                             \
                              ? "This test cannot run here, and with MIDITRONKEL_REQUIRE_ALL " \
                                "set a test that cannot run fails"                             \
                              : "Skipped",                                                     \
                          ::mt::test::RequireAll() ? ::testing::TestPartResult::kFatalFailure  \
                                                   : ::testing::TestPartResult::kSkip)
