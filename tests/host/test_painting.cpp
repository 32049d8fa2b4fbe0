#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/shell/painting.h"

namespace {

using shell::Painting;
using shell::PaintingFacts;

struct PaintingCase {
  const char* what;
  PaintingFacts facts;
  Painting expected;
};

const std::nullopt_t none = std::nullopt;

class ChoosePainting : public ::testing::TestWithParam<PaintingCase> {};

TEST_P(ChoosePainting, FromWhatTheMachineHas) {
  EXPECT_EQ(shell::choose_painting(GetParam().facts), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ChoosePainting,
    ::testing::Values(
        PaintingCase{"a render node", {none, none, none, true}, Painting::gpu},
        PaintingCase{"no render node: only a software rasteriser", {none, none, none, false}, Painting::software},
        PaintingCase{"Mesa told to rasterise in software", {none, std::string("1"), none, true}, Painting::software},
        PaintingCase{"the same told off", {none, std::string("0"), none, true}, Painting::gpu},
        PaintingCase{"told off in words", {none, std::string("false"), none, true}, Painting::gpu},
        PaintingCase{"llvmpipe by name", {none, none, std::string("llvmpipe"), true}, Painting::software},
        PaintingCase{"softpipe by name", {none, none, std::string("SOFTPIPE"), true}, Painting::software},
        PaintingCase{"a hardware driver by name", {none, none, std::string("radeonsi"), true}, Painting::gpu},
        PaintingCase{"forced onto the GPU", {std::string("gpu"), std::string("1"), none, false}, Painting::gpu},
        PaintingCase{"forced into software", {std::string("software"), none, none, true}, Painting::software},
        PaintingCase{"an unknown override is ignored", {std::string("fast"), none, none, true}, Painting::gpu}),
    [](const ::testing::TestParamInfo<PaintingCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
