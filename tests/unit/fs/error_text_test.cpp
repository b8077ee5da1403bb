/*
 * Checks the texts made for OS error numbers: the description alone, or the description followed
 * by "(os error N)". Codes of the system and generic categories are treated as errno values, while
 * a code of any other category falls back to its own message.
 */
#include "platform/fs/error_text.hpp"

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

using vantorlix::platform::os_error_description;
using vantorlix::platform::os_error_text;

TEST(OsErrorText, TheDescriptionAloneOrFollowedByItsCode) {
    struct Case {
        int code;
        const char* description;
    };
    // 99999 has no system description, so the text is built from the number itself.
    const Case cases[] = {
        {ENOENT, "No such file or directory"},
        {ENOSPC, "No space left on device"},
        {EROFS, "Read-only file system"},
        {99999, "Unknown error 99999"},  // one the system has no description of
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_description(c.code), c.description);
        EXPECT_EQ(os_error_text(c.code),
                  std::string(c.description) + " (os error " + std::to_string(c.code) + ")");
    }
}

TEST(OsErrorText, ErrorCodesOfTheSystemsCategoriesAreToldWithTheirNumber) {
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    // Generic category codes are errno numbers too, so they get the same form.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
    // Another category's code is not an errno: its number would name some unrelated system error.
    const auto broken = std::make_error_code(std::future_errc::broken_promise);
    EXPECT_EQ(os_error_text(broken), broken.message());
}

}  // namespace
