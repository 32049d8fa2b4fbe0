/*
 * Checks shell::choose_painting against a table of machine facts, one parameterised case each.
 * Cases are named case0 onward by index, since gtest names may not hold the spaces in the
 * descriptions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/shell/painting.h"

namespace {

using shell::Painting;
using shell::PaintingFacts;

struct PaintingCase {
  const char* what;
  // Positional facts: an override, a software-rasterising flag, a driver name, and whether a
  // render node exists.
  PaintingFacts facts;
  Painting expected;
};

// Shorthand for a fact that is not set.
const std::nullopt_t none = std::nullopt;

class ChoosePainting : public ::testing::TestWithParam<PaintingCase> {};

TEST_P(ChoosePainting, FromWhatTheMachineHas) {
  EXPECT_EQ(shell::choose_painting(GetParam().facts), GetParam().expected) << GetParam().what;
}

// A known override wins over every other fact: "gpu" beats both the flag and a missing render
// node. "fast" is ignored. Driver names match regardless of case, as SOFTPIPE shows.
INSTANTIATE_TEST_SUITE_P(
    Facts, ChoosePainting,
    ::testing::Values(
        PaintingCase{"a render node", {none, none, none, true}, Painting::gpu},
        PaintingCase{"no render node: only a software rasteriser", {none, none, none, false}, Painting::cpu},
        PaintingCase{"Mesa told to rasterise in software", {none, std::string("1"), none, true}, Painting::cpu},
        PaintingCase{"the same told off", {none, std::string("0"), none, true}, Painting::gpu},
        PaintingCase{"told off in words", {none, std::string("false"), none, true}, Painting::gpu},
        PaintingCase{"llvmpipe by name", {none, none, std::string("llvmpipe"), true}, Painting::cpu},
        PaintingCase{"softpipe by name", {none, none, std::string("SOFTPIPE"), true}, Painting::cpu},
        PaintingCase{"a hardware driver by name", {none, none, std::string("radeonsi"), true}, Painting::gpu},
        PaintingCase{"forced onto the GPU", {std::string("gpu"), std::string("1"), none, false}, Painting::gpu},
        PaintingCase{"forced onto the CPU", {std::string("cpu"), none, none, true}, Painting::cpu},
        PaintingCase{"forced off GL altogether", {std::string("None"), none, none, true}, Painting::none},
        PaintingCase{"an unknown override is ignored", {std::string("fast"), none, none, true}, Painting::gpu}),
    [](const ::testing::TestParamInfo<PaintingCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
