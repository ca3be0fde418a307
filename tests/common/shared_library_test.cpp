// Libraries opened on first use: a symbol found, and the errors that name a missing library or symbol.
#include <gtest/gtest.h>

#include "common/shared_library.h"

namespace orvo {
namespace {

TEST(SharedLibrary, FindsAFunctionAndNamesWhatIsMissing) {
    SharedLibrary math("libm.so.6");
    auto cosine = math.function<double(double)>("cos");
    ASSERT_TRUE(cosine) << cosine.error().text();
    EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);

    auto missing_symbol = math.symbol("no_such_function_here");
    ASSERT_FALSE(missing_symbol);
    EXPECT_EQ(missing_symbol.error().text(), "libm.so.6 has no no_such_function_here");
    EXPECT_TRUE(math.symbol("sin")) << "a missing symbol leaves the library usable";

    SharedLibrary absent("libno-such-library.so.1");
    for (int attempt = 0; attempt < 2; ++attempt) {  // the failed open is remembered, not retried
        auto found = absent.symbol("anything");
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().text().find("libno-such-library.so.1 could not be loaded"), std::string::npos)
            << found.error().text();
    }
}

}  // namespace
}  // namespace orvo
