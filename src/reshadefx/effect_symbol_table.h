#pragma once

#include "reshadefx/effect_module.h"

#include <initializer_list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace reshadefx
{

// The ids 0 to 149 of the built-in functions; code generators receive them as unsigned numbers.
enum class intrinsic_id : u32
{
};

// One overload of a built-in function, as a function record so that resolution treats it like a user function.
struct intrinsic
{
  intrinsic(const char* name, intrinsic_id id, const reshadefx::type& return_type,
            std::initializer_list<reshadefx::type> parameter_types);

  intrinsic_id id;
  function_info function;
};

// Every overload, in table order; built once with the program's static data and only read afterwards.
std::span<const intrinsic> intrinsic_table();

// Where a declaration was made, or from where a name is looked up.
struct scope
{
  // "::" for the global namespace; each namespace appends its name and "::".
  std::string name;
  // Depth of all nested scopes, and of namespaces alone.
  u32 level = 0;
  u32 namespace_level = 0;
};

enum class symbol_kind : u32
{
  none = 0,
  variable = 1,
  constant = 2,
  function = 3,
  intrinsic = 4,
  structure = 5,
};

// What a name denotes.
struct symbol
{
  symbol_kind kind = symbol_kind::none;
  u32 id = 0;
  reshadefx::type type = {};
  reshadefx::constant constant;
  // Owned by the code generator or the intrinsic table, both of which outlive the symbol table.
  const function_info* function = nullptr;
};

struct scoped_symbol : symbol
{
  reshadefx::scope scope;
};

class symbol_table
{
public:
  symbol_table();

  void enter_scope();
  void leave_scope();
  void enter_namespace(const std::string& name);
  void leave_namespace();
  const reshadefx::scope& current_scope() const { return m_current_scope; }

  // False when the name is already taken at this level (the caller reports the redefinition).
  bool insert_symbol(const std::string& name, const symbol& entry, bool global = false);

  scoped_symbol find_symbol(const std::string& name) const;
  scoped_symbol find_symbol(const std::string& name, const reshadefx::scope& from, bool exclusive) const;

  // True when exactly one best overload exists; ambiguous tells an ambiguous call from a missing overload.
  bool resolve_function_call(const std::string& name, const std::vector<expression>& arguments,
                             const reshadefx::scope& from, symbol& result, bool& ambiguous) const;

private:
  reshadefx::scope m_current_scope;
  // Each list is ordered by namespace level; entries of one level keep their insertion order.
  std::unordered_map<std::string, std::vector<scoped_symbol>> m_symbols_by_name;
};

} // namespace reshadefx
