/*
 * Sets the two test address variables, checks that build_config returns them, then unsets them and
 * checks the fallback API base and the repository name. The variables belong to the whole process,
 * so each check depends on the set or unset just before it.
 */
#include "commands/core/build_config.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(BuildConfig, TestBuildTakesAddressesFromTheEnvironment) {
    ::setenv("VANTORLIX_TEST_API_BASE", "http://127.0.0.1:9", 1);
    ::setenv("VANTORLIX_TEST_PROBE_URL", "http://127.0.0.1:9/generate_204", 1);
    EXPECT_EQ(vantorlix::build_config::api_base(), "http://127.0.0.1:9");
    EXPECT_EQ(vantorlix::build_config::probe_url(), "http://127.0.0.1:9/generate_204");
    ::unsetenv("VANTORLIX_TEST_API_BASE");
    ::unsetenv("VANTORLIX_TEST_PROBE_URL");
    EXPECT_EQ(vantorlix::build_config::api_base(), "https://api.github.com");
    EXPECT_EQ(vantorlix::build_config::github_repo(), "vantorlix-launcher");
}

}  // namespace
