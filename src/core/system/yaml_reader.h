#pragma once

#include "common/types.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A small read-only view of YAML documents over the YAML library: one document becomes a tree of maps, sequences
// and scalars, which the databases walk. A syntax error does not lose what came before it.
namespace YAMLReader
{

struct Node
{
  enum class Type : u8
  {
    Null,
    Scalar,
    Sequence,
    Map,
  };

  Type type = Type::Null;

  // Text of the key when the node is a map member; empty for a key that is not a scalar.
  std::string key;

  // Text of a scalar; empty for every other type.
  std::string scalar;

  // Members of a map (in document order, duplicate keys kept) or items of a sequence.
  std::vector<Node> children;

  bool IsMap() const { return type == Type::Map; }
  bool HasChildren() const { return !children.empty(); }

  // The first member of a map with this key; null when there is none or the node is no map.
  const Node* Find(std::string_view name) const;
};

struct ErrorHandlers
{
  // A syntax error: line and column (counted from 1), byte offset into the text and the library's message.
  std::function<void(u32 line, u32 column, size_t offset, std::string_view message)> parse_error;

  // Any other failure of the library.
  std::function<void(std::string_view message)> general_error;
};

// Parses the first document of the text. After an error (reported through the handlers) the result holds the part
// of the document that was read completely before it: the top-level map or sequence keeps its whole members and
// drops the one that was being read. The result is a null node when nothing was read.
Node Parse(std::string_view text, const ErrorHandlers& handlers);

} // namespace YAMLReader
