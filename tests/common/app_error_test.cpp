/*
 * Pins how AppError values look from outside: the JSON record, the text, the code, the causes and
 * the system error number. Records are compared as whole strings, so key order, spacing and
 * wording are all part of what callers may rely on.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/app_error.h"

namespace orvo {
namespace {

TEST(AppErrorRecord, EachVariantSerialisesCodeThenMessage) {
    struct Case {
        char const* name;
        AppError error;
        char const* record;
    };
    Case const cases[] = {
        {"message", AppError::message("Nothing to do."), R"({"code":"error","message":"Nothing to do."})"},
        {"coded keeps only the sentence", AppError::coded("busy", "A reply is still being written."),
         R"({"code":"busy","message":"A reply is still being written."})"},
        {"io keeps the system text", AppError::io(ENOENT),
         R"x({"code":"io","message":"No such file or directory (os error 2)"})x"},
        {"json with position", AppError::json("expected value", 3, 7),
         R"({"code":"json","message":"expected value at line 3 column 7"})"},
        {"json without position", AppError::json("EOF while parsing", 0, 0),
         R"({"code":"json","message":"EOF while parsing"})"},
        {"shell", AppError::shell("window gone"), R"({"code":"shell","message":"window gone"})"},
        {"other shows only the outermost link", AppError::other("outer", {"middle", "inner"}),
         R"({"code":"error","message":"outer"})"},
        {"not ready", AppError::coded("not_ready", "Projects are still loading. Try again in a moment."),
         R"({"code":"not_ready","message":"Projects are still loading. Try again in a moment."})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.to_record(), c.record);
    }
}

TEST(AppErrorRecord, OtherKeepsItsCausesForTheChainButNotInTheText) {
    auto error = AppError::other("could not load", {"file unreadable", "permission denied"});
    EXPECT_EQ(error.text(), "could not load");
    EXPECT_EQ(error.causes().size(), 2u);
    EXPECT_EQ(error.code(), "error");
}

// The byte 0xFF cannot occur in UTF-8. It comes out as U+FFFD, the bytes EF BF BD, with the text
// around it intact.
TEST(AppErrorRecord, InvalidUtf8InAMessageStillGivesARecord) {
    auto error = AppError::message("bad \xff byte");
    EXPECT_EQ(error.to_record(), "{\"code\":\"error\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

// An io error keeps its errno and does not reject as text; a plain one does.
TEST(AppErrorRecord, IoFromErrnoRemembersTheNumber) {
    EXPECT_EQ(AppError::io(EBUSY).os_error(), EBUSY);
    EXPECT_FALSE(AppError::io(EBUSY).rejects_as_text());
    EXPECT_TRUE(AppError::plain("x").rejects_as_text());
}

}  // namespace
}  // namespace orvo
