#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

namespace ombrix {
namespace {

using boost::property_tree::ptree;

// Wraps a string as a childless node, which is the form push_back needs for an array element.
ptree Leaf(const std::string& value) { return ptree(value); }

struct StringCase {
  std::string text;
  std::string json;
};

class JsonWriterEscaping : public testing::TestWithParam<StringCase> {};

// The key is a plain "k" so only the value's escaping varies. 0x7f stays raw because this table
// escapes only bytes below 0x20 and from 0x80 up.
TEST_P(JsonWriterEscaping, WritesEachByteByTheTable) {
  ptree tree;
  tree.put("k", GetParam().text);
  EXPECT_EQ(ToJson(tree), "{\"k\":" + GetParam().json + "}\n");
}

INSTANTIATE_TEST_SUITE_P(Table, JsonWriterEscaping,
                         testing::Values(StringCase{"plain text 123", "\"plain text 123\""},
                                         StringCase{"a/b", "\"a\\/b\""}, StringCase{"q\"b\\", "\"q\\\"b\\\\\""},
                                         StringCase{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                                         StringCase{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\x7f\""},
                                         StringCase{std::string("nul\0x", 5), "\"nul\\u0000x\""},
                                         StringCase{"\xC3\xA9", "\"\\u00C3\\u00A9\""},
                                         StringCase{"\xFF", "\"\\u00FF\""}, StringCase{"", "\"\""}));

// Kept UTF-8 changes only bytes from 128 up: every escape of ASCII stays, and the
// same tree written both ways differs exactly there.
TEST(JsonWriter, KeepsUtf8AsItIsWhenAskedAndEscapesTheRestAlike) {
  ptree tree;
  // The value mixes multibyte sequences with a slash, a tab, quotes and a 0x01 byte. One tree
  // therefore shows non-ASCII bytes both kept and escaped, plus the ASCII escapes that both modes
  // share.
  const std::string name = "\xC3\xBCn\xC3\xAF/\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\t\"q\"\x01";
  tree.put("k\xC3\xA9", name);
  EXPECT_EQ(ToJson(tree, JsonNonAscii::kKeepUtf8),
            "{\"k\xC3\xA9\":\"\xC3\xBCn\xC3\xAF\\/\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC "
            "\xF0\x9F\x98\x80\\t\\\"q\\\"\\u0001\"}\n");
  EXPECT_EQ(ToJson(tree),
            "{\"k\\u00C3\\u00A9\":\"\\u00C3\\u00BCn\\u00C3\\u00AF\\/\\u00C3\\u009F "
            "\\u00E6\\u0097\\u00A5\\u00E6\\u009C\\u00AC "
            "\\u00F0\\u009F\\u0098\\u0080\\t\\\"q\\\"\\u0001\"}\n");
  std::string quoted;
  // AppendJsonString appends the quoted form to its output argument and takes the same mode as
  // ToJson.
  AppendJsonString("\xC3\xA9/", quoted, JsonNonAscii::kKeepUtf8);
  EXPECT_EQ(quoted, "\"\xC3\xA9\\/\"");
}

TEST(JsonWriter, WritesTreesCompactlyWithArraysMarkersAndOrder) {
  ptree tree;
  tree.put("z", "1");
  tree.put("a", "true");
  tree.put("empty", kJsonEmptyObject);
  tree.put("none", kJsonEmptyArray);
  ptree list;
  list.push_back({"", Leaf("x")});
  ptree element;
  element.put("m", "2");
  list.push_back({"", element});
  list.push_back({"", Leaf(kJsonEmptyObject)});
  tree.add_child("list", list);
  tree.put("nested.inner", "v");
  // Keys come out in insertion order, not sorted ("z" before "a"). Values stay strings, so "1" and
  // "true" are quoted. The two marker constants become {} and [] even inside a list, and children
  // with empty keys turn "list" into an array.
  EXPECT_EQ(ToJson(tree),
            "{\"z\":\"1\",\"a\":\"true\",\"empty\":{},\"none\":[],"
            "\"list\":[\"x\",{\"m\":\"2\"},{}],\"nested\":{\"inner\":\"v\"}}\n");
}

TEST(JsonWriter, RootWithoutChildrenIsAnEmptyArrayAndAListRootIsAnArray) {
  // A childless root has no key to tell object from array, so it is written as [].
  EXPECT_EQ(ToJson(ptree()), "[]\n");
  ptree list;
  list.push_back({"", ptree()});
  list.back().second.put("a", "b");
  EXPECT_EQ(ToJson(list), "[{\"a\":\"b\"}]\n");
}

TEST(JsonWriter, RefusesANodeWithValueAndChildrenAndLeavesTheOutputAlone) {
  ptree tree;
  tree.put("ok", "1");
  tree.put("bad", "value");
  tree.put("bad.child", "x");
  std::string out = "kept";
  try {
    // "bad" holds both a value and a child, which JSON cannot express; out is checked afterwards
    // to show that WriteJson leaves it unchanged when it throws.
    WriteJson(tree, out);
    FAIL() << "no exception";
  } catch (const JsonWriteException& exception) {
    EXPECT_STREQ(exception.what(), "ptree contains data that cannot be represented in JSON format");
  }
  EXPECT_EQ(out, "kept");
}

TEST(JsonWriter, FormatsDoublesWithSixteenSignificantDigits) {
  EXPECT_EQ(FormatJsonDouble(1.5), "1.5");
  EXPECT_EQ(FormatJsonDouble(0), "0");
  EXPECT_EQ(FormatJsonDouble(0.1), "0.1");
  // This value has seventeen digits, so rounding to sixteen turns the final 67 into 7, and it is
  // shown in exponent form. Short values such as 0.1 print without trailing digits.
  EXPECT_EQ(FormatJsonDouble(12345678901234567.0), "1.234567890123457e+16");
}

}  // namespace
}  // namespace ombrix
