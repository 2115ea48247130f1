#include "core/system/yaml_reader.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <deque>
#include <istream>
#include <streambuf>

namespace YAMLReader
{
namespace
{

// Lets the library read the text in place instead of from a copy.
class TextStreamBuffer final : public std::streambuf
{
public:
  explicit TextStreamBuffer(std::string_view text)
  {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Builds the tree from the library's events as they come, so that a later syntax error leaves the earlier part.
class TreeBuilder final : public YAML::EventHandler
{
public:
  Node TakeResult(bool failed)
  {
    // After an error the open member of the top level is incomplete; an open complex key never became a member.
    if (failed && m_stack.size() >= 2 && !m_stack[1].is_key && m_root.HasChildren())
      m_root.children.pop_back();
    m_stack.clear();
    return std::move(m_root);
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t) override { Add(Node{}, false); }

  // Anchors are not kept, so an alias reads as null.
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { Add(Node{}, false); }

  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string& value) override
  {
    Node node;
    node.type = Node::Type::Scalar;
    node.scalar = value;
    Add(std::move(node), false);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
  {
    Node node;
    node.type = Node::Type::Sequence;
    Add(std::move(node), true);
  }

  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
  {
    Node node;
    node.type = Node::Type::Map;
    Add(std::move(node), true);
  }

  void OnSequenceEnd() override { End(); }
  void OnMapEnd() override { End(); }

private:
  struct Frame
  {
    Node* node;
    bool is_key = false;  // a container used as a map key, thrown away when it ends
    bool has_key = false; // a map frame whose next node is the value of key
    std::string key;
  };

  void Add(Node&& node, bool container)
  {
    if (m_stack.empty())
    {
      if (m_root_started)
        return;
      m_root = std::move(node);
      m_root_started = true;
      if (container)
        m_stack.push_back(Frame{&m_root});
      return;
    }

    Frame& top = m_stack.back();
    Node* parent = top.node;
    if (parent->type == Node::Type::Map && !top.has_key)
    {
      if (!container)
      {
        top.has_key = true;
        top.key = (node.type == Node::Type::Scalar) ? std::move(node.scalar) : std::string();
        return;
      }

      m_key_nodes.push_back(std::move(node));
      m_stack.push_back(Frame{&m_key_nodes.back(), true});
      return;
    }

    if (parent->type == Node::Type::Map)
    {
      node.key = std::move(top.key);
      top.key.clear();
      top.has_key = false;
    }

    parent->children.push_back(std::move(node));
    if (container)
      m_stack.push_back(Frame{&parent->children.back()});
  }

  void End()
  {
    if (m_stack.empty())
      return;

    const bool was_key = m_stack.back().is_key;
    m_stack.pop_back();
    if (was_key)
    {
      m_key_nodes.pop_back();
      Frame& parent = m_stack.back();
      parent.has_key = true;
      parent.key.clear();
    }
  }

  Node m_root;
  bool m_root_started = false;

  // Only the top frame's node gains children, so the pointers held by the frames below stay valid.
  std::vector<Frame> m_stack;
  std::deque<Node> m_key_nodes;
};

} // namespace
} // namespace YAMLReader

const YAMLReader::Node* YAMLReader::Node::Find(std::string_view name) const
{
  if (type != Type::Map)
    return nullptr;

  for (const Node& child : children)
  {
    if (child.key == name)
      return &child;
  }
  return nullptr;
}

YAMLReader::Node YAMLReader::Parse(std::string_view text, const ErrorHandlers& handlers)
{
  TextStreamBuffer buffer(text);
  std::istream stream(&buffer);
  TreeBuilder builder;
  bool failed = false;

  try
  {
    YAML::Parser parser(stream);
    parser.HandleNextDocument(builder);
  }
  catch (const YAML::ParserException& e)
  {
    failed = true;
    if (handlers.parse_error)
    {
      handlers.parse_error(static_cast<u32>(e.mark.line + 1), static_cast<u32>(e.mark.column + 1),
                           static_cast<size_t>(std::max(e.mark.pos, 0)), e.msg);
    }
  }
  catch (const std::exception& e)
  {
    failed = true;
    if (handlers.general_error)
      handlers.general_error(e.what());
  }

  return builder.TakeResult(failed);
}
