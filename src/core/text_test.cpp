#include "core/text.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

struct FoldCase {
  std::string a, b;
  bool equal;
};

TEST(EqualFold, Table) {
  const FoldCase cases[] = {
      {"", "", true},
      {"Documents", "dOCUMENTS", true},
      {"Documents", "Document", false},
      {"Document", "Documents", false},
      {"Ärger", "äRGER", true},
      {"Σίσυφος", "ΣΊΣΥΦΟΣ", true},
      {"kelvin", "\u212Aelvin", true},  // the Kelvin sign folds with k
      {"a-b", "a_b", false},
      {"é", "e", false},
      {"\xff", "\xfe", true},  // both invalid: each one replacement rune
      {"\xff", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_fold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equal_fold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace olink::core
