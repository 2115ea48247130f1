/*
 * Feeds short YAML texts to YAMLReader::Parse and checks the Node tree that comes back along with
 * the errors reported on the way. ParseText does the parsing for all tests but the one that passes
 * no handlers, and gathers tree and errors in one ParseResult. Keys reduces a node to its child
 * keys so that order and duplicates can be compared at once. The syntax error tests pin down how
 * much of a broken document survives.
 */
#include "core/system/yaml_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using YAMLReader::Node;

struct ParseError
{
  u32 line;
  u32 column;
  size_t offset;
  // Owns its text, since the handler receives a view that need not stay valid after the callback
  // returns.
  std::string message;
};

// Parses and collects every reported error.
struct ParseResult
{
  Node root;
  std::vector<ParseError> parse_errors;
  std::vector<std::string> general_errors;
};

ParseResult ParseText(std::string_view text)
{
  // Both handlers write into this local by reference, so they must not be called after ParseText
  // returns. They are local too and serve just the one Parse call.
  ParseResult result;
  YAMLReader::ErrorHandlers handlers;
  handlers.parse_error = [&result](u32 line, u32 column, size_t offset, std::string_view message) {
    result.parse_errors.push_back({line, column, offset, std::string(message)});
  };
  handlers.general_error = [&result](std::string_view message) { result.general_errors.emplace_back(message); };
  result.root = YAMLReader::Parse(text, handlers);
  return result;
}

std::vector<std::string> Keys(const Node& node)
{
  std::vector<std::string> keys;
  for (const Node& child : node.children)
    keys.push_back(child.key);
  return keys;
}

} // namespace

TEST(YAMLReader, BuildsMapsSequencesAndScalarsInDocumentOrder)
{
  // "b" stands before "a" so that a reader which sorted its keys would fail the order check. The
  // quoted value holds a colon and a space, which would separate key and value if the quotes were
  // ignored.
  const ParseResult result = ParseText("b:\n"
                                       "  name: \"Quoted: text\"\n"
                                       "  list: [one, two]\n"
                                       "  empty:\n"
                                       "a:\n"
                                       "  - x\n"
                                       "  - {k: v}\n");
  ASSERT_TRUE(result.parse_errors.empty());
  const Node& root = result.root;
  ASSERT_TRUE(root.IsMap());
  EXPECT_THAT(Keys(root), testing::ElementsAre("b", "a"));

  const Node* b = root.Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Find("name")->scalar, "Quoted: text");
  const Node* list = b->Find("list");
  ASSERT_EQ(list->type, Node::Type::Sequence);
  ASSERT_EQ(list->children.size(), 2u);
  EXPECT_EQ(list->children[1].scalar, "two");
  // A key without a value still yields a node, of type Null, whereas an absent key yields no node
  // at all.
  EXPECT_EQ(b->Find("empty")->type, Node::Type::Null);
  EXPECT_EQ(b->Find("missing"), nullptr);

  const Node* a = root.Find("a");
  ASSERT_EQ(a->children.size(), 2u);
  EXPECT_EQ(a->children[0].scalar, "x");
  EXPECT_TRUE(a->children[1].IsMap());
  EXPECT_EQ(a->children[1].Find("k")->scalar, "v");
  EXPECT_EQ(a->Find("k"), nullptr) << "a sequence has no members";
}

TEST(YAMLReader, KeepsDuplicateKeysAndFindsTheFirst)
{
  const ParseResult result = ParseText("k: 1\nk: 2\n");
  ASSERT_TRUE(result.parse_errors.empty());
  ASSERT_EQ(result.root.children.size(), 2u);
  EXPECT_EQ(result.root.Find("k")->scalar, "1");
  // Find stops at the first match, so the second "k" can be reached only by position.
  EXPECT_EQ(result.root.children[1].scalar, "2");
}

TEST(YAMLReader, KeysThatAreNoScalarsReadAsEmpty)
{
  const ParseResult result = ParseText("? [a, b]\n: first\n\"\": second\nplain: third\n");
  ASSERT_TRUE(result.parse_errors.empty());
  EXPECT_THAT(Keys(result.root), testing::ElementsAre("", "", "plain"));
  // Looked up by position because two members share the same key text and Find would return just
  // the first.
  EXPECT_EQ(result.root.children[0].scalar, "first");
  EXPECT_EQ(result.root.children[2].scalar, "third");
}

TEST(YAMLReader, EmptyTextIsANullNode)
{
  const ParseResult result = ParseText("");
  EXPECT_TRUE(result.parse_errors.empty());
  EXPECT_EQ(result.root.type, Node::Type::Null);
  EXPECT_FALSE(result.root.HasChildren());
}

TEST(YAMLReader, SyntaxErrorKeepsTheMembersReadBeforeIt)
{
  const std::string text = "first:\n"
                           "  name: A\n"
                           "second:\n"
                           "  name: B\n"
                           "third:\n"
                           "  name: [unclosed\n"
                           "  more: x\n"
                           "fourth:\n"
                           "  name: D\n";
  const ParseResult result = ParseText(text);

  ASSERT_EQ(result.parse_errors.size(), 1u);
  const ParseError& error = result.parse_errors[0];
  EXPECT_FALSE(error.message.empty());
  EXPECT_GE(error.line, 6u);
  EXPECT_GE(error.column, 1u);
  // Equality is allowed because an error may be noticed at the very end of the text.
  EXPECT_LE(error.offset, text.size());
  EXPECT_TRUE(result.general_errors.empty());

  ASSERT_TRUE(result.root.IsMap());
  // "third" is dropped whole, as its value was still incomplete when the error struck, and
  // "fourth" is never reached.
  EXPECT_THAT(Keys(result.root), testing::ElementsAre("first", "second"));
  EXPECT_EQ(result.root.Find("second")->Find("name")->scalar, "B");
}

TEST(YAMLReader, SyntaxErrorBeforeAnyMemberLeavesAnEmptyResult)
{
  // The root is itself the unfinished collection here, so even the scalars already read are not
  // kept.
  const ParseResult result = ParseText("[a, b\n");
  ASSERT_EQ(result.parse_errors.size(), 1u);
  EXPECT_FALSE(result.root.HasChildren());
}

TEST(YAMLReader, WorksWithoutHandlers)
{
  // The unclosed bracket forces the error path to run with no callback set. The member completed
  // before it must still be returned.
  const Node root = YAMLReader::Parse("a: 1\nb: [\n", {});
  EXPECT_THAT(Keys(root), testing::ElementsAre("a"));
}
