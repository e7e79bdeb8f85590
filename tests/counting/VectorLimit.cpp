// TALLYFOLD_TEST_VECTORS=none|avx2 runs every counting test with the vector paths lowered to that
// width: a processor with AVX-512 then proves the paths that processors without it take.
#include "counting/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

class VectorLimitFromEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* asked = std::getenv("TALLYFOLD_TEST_VECTORS");
        if (asked == nullptr)
            return;
        const std::string_view level = asked;
        if (level == "none")
            tallyfold::limitVectors(tallyfold::VectorLevel::None);
        else if (level == "avx2")
            tallyfold::limitVectors(tallyfold::VectorLevel::Avx2);
        else if (level != "avx512")
            FAIL() << "TALLYFOLD_TEST_VECTORS is none, avx2 or avx512, not " << level;
    }
};

const ::testing::Environment* const kVectorLimit =
    ::testing::AddGlobalTestEnvironment(new VectorLimitFromEnvironment);

} // namespace
