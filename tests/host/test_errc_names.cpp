// Every failure code travels to the page as its name: the name code_name()
// gives each Errc must be the enumerator's own spelling, no two codes may
// share a name (the page reads the code back from it), and the page's list
// of the host's codes (web/shell/result.ts) must hold the same names in the
// same order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace {

std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(MORAVEL_SOURCE_DIR) + "/" + rel);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The enumerators of `enum class Errc { ... }`, in order, comments left out.
std::vector<std::string> enumerators() {
  const std::string header = read_source("host/core/result.h");
  std::smatch m;
  if (!std::regex_search(header, m, std::regex(R"(enum class Errc\s*\{([^}]*)\})"))) return {};
  std::string body;
  std::istringstream lines(m[1].str());
  for (std::string line; std::getline(lines, line);) body += line.substr(0, line.find("//")) + "\n";
  std::vector<std::string> out;
  std::istringstream items(body);
  for (std::string item; std::getline(items, item, ',');)
    if (auto name = trimmed(item); !name.empty()) out.push_back(name);
  return out;
}

// The quoted names of `HOST_ERROR_CODES = [ ... ]` in the page.
std::vector<std::string> page_codes() {
  const std::string source = read_source("web/shell/result.ts");
  std::smatch m;
  if (!std::regex_search(source, m, std::regex(R"(HOST_ERROR_CODES\s*=\s*\[([^\]]*)\])"))) return {};
  std::vector<std::string> out;
  const std::string list = m[1].str();
  const std::regex quoted(R"('([^']*)')");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

TEST(ErrcNames, EveryCodeIsSentByItsOwnNameAndThePageKnowsEachOne) {
  const auto names = enumerators();
  ASSERT_GT(names.size(), 1u);
  for (const auto& name : names)
    ASSERT_EQ(name.find('='), std::string::npos) << "codes are numbered in order: " << name;

  // Sent names are read back into codes: each name stands for one code only.
  std::map<std::string, core::Errc> back;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto code = static_cast<core::Errc>(i);
    const std::string sent(core::code_name(code));
    EXPECT_EQ(sent, names[i]) << "code " << i;
    EXPECT_TRUE(back.emplace(sent, code).second) << "two codes are sent as " << sent;
  }
  const auto page = page_codes();
  EXPECT_EQ(page, names) << "web/shell/result.ts HOST_ERROR_CODES";
}

}  // namespace
