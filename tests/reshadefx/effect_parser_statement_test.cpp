/*
 * Checks how the effect parser turns statements into control-flow blocks, by compiling short
 * function bodies and comparing recorded generator calls and diagnostics as exact text. Statements
 * go through compile_body, and the result gives the messages through errors(), a function's calls
 * through body() and calls filtered by name through gen. Ids such as %4 are handed out in call
 * order, so an added or dropped call that yields an id shifts the expected numbers after it.
 */
#include "reshadefx/effect_parser.h"

#include "support/effect_compile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace reshadefx;
using reshadefx_test::compile;
using reshadefx_test::compiled;

namespace
{

// The statements inside a function with an int parameter x (%2) and a float parameter f (%3).
compiled compile_body(const std::string& statements, const char* return_type = "void")
{
  // The line break after the opening brace puts the statements on the second line from column 1,
  // so (2, 5) is the fifth character of the caller's text. The closing brace is added here, so
  // text that closes the function itself must leave a later one open.
  return compile(std::string(return_type) + " main(int x, float f) {\n" + statements + "\n}");
}

} // namespace

TEST(EffectParserStatements, IfElse)
{
  // The true block %5, the false block %6 and the merge block %7 are created before the condition
  // is loaded. emit_if is written only once %7 is current, and its last number is 1 for flatten.
  const compiled c = compile_body("[flatten] if (f) x = 1; else x = 2;");
  EXPECT_TRUE(c.ok) << c.errors();
  EXPECT_EQ(c.body(), "create_block -> %4\n"
                      "enter_block %4\n"
                      "create_block -> %5\n"
                      "create_block -> %6\n"
                      "create_block -> %7\n"
                      "emit_load %3.cast(bool) -> %8\n"
                      "leave_block_and_branch_conditional %8 %5 %6 -> %4\n"
                      "enter_block %5\n"
                      "emit_load const int (1) -> %9\n"
                      "emit_store %2 <- %9\n"
                      "leave_block_and_branch %7 0 -> %5\n"
                      "enter_block %6\n"
                      "emit_load const int (2) -> %10\n"
                      "emit_store %2 <- %10\n"
                      "leave_block_and_branch %7 0 -> %6\n"
                      "enter_block %7\n"
                      "emit_if %8 %4 %5 %6 1\n"
                      "leave_block_and_return %0 -> %7\n"
                      "leave_function\n");

  // A vector is rejected instead of being cast to bool like the float above. Column 5 is where
  // float3 starts.
  const compiled vector = compile_body("if (float3(f, f, f)) x = 1;");
  EXPECT_EQ(vector.errors(), "(2, 5): error X3019: if statement conditional expressions must evaluate to a scalar\n");
}

TEST(EffectParserStatements, Loops)
{
  {
    // With no condition, emit_loop gets %0 as condition value and block %11 jumps straight to the
    // body. The increment fills the continue block %9 before the body %10 is entered, because its
    // text comes first. The number after a jump's target is its kind: 0 plain, 1 break, 2
    // continue. The trailing 1 of emit_loop is unroll.
    const compiled c = compile_body("[unroll] for (int i = 0; ; i++) { break; }");
    EXPECT_TRUE(c.ok) << c.errors();
    EXPECT_EQ(c.body(), "create_block -> %4\n"
                        "enter_block %4\n"
                        "emit_load const int (0) -> %5\n"
                        "define_variable int 'i' local init %5 -> %6\n"
                        "create_block -> %7\n"  // merge
                        "create_block -> %8\n"  // header
                        "create_block -> %9\n"  // continue
                        "create_block -> %10\n" // body
                        "create_block -> %11\n" // condition
                        "leave_block_and_branch %8 0 -> %4\n"
                        "enter_block %8\n"
                        "leave_block_and_branch %11 0 -> %8\n"
                        "enter_block %11\n"
                        "leave_block_and_branch %10 0 -> %11\n"
                        "enter_block %9\n"
                        "emit_load %6 force -> %12\n"
                        "emit_constant int (1) -> %13\n"
                        "emit_binary_op ++ int int %12 %13 -> %14\n"
                        "emit_store %6 <- %14\n"
                        "leave_block_and_branch %8 0 -> %9\n"
                        "enter_block %10\n"
                        "leave_block_and_branch %7 1 -> %10\n"
                        // The body ended with break: the jump to the continue block reports the block ended last.
                        "leave_block_and_branch %9 0 -> %10\n"
                        "enter_block %7\n"
                        "emit_loop %0 %4 %8 %11 %10 %9 1\n"
                        "leave_block_and_return %0 -> %7\n"
                        "leave_function\n");
  }
  {
    // The condition is evaluated in the continue block %7, which branches back to the header %6 or
    // out to the merge block %5. There is no separate condition block, hence the %0 in that place
    // of emit_loop. The trailing 2 is loop.
    const compiled c = compile_body("[loop] do { continue; } while (x);");
    EXPECT_TRUE(c.ok) << c.errors();
    EXPECT_EQ(c.body(), "create_block -> %4\n"
                        "enter_block %4\n"
                        "create_block -> %5\n" // merge
                        "create_block -> %6\n" // header
                        "create_block -> %7\n" // continue
                        "create_block -> %8\n" // body
                        "leave_block_and_branch %6 0 -> %4\n"
                        "enter_block %6\n"
                        "leave_block_and_branch %8 0 -> %6\n"
                        "enter_block %8\n"
                        "leave_block_and_branch %7 2 -> %8\n"
                        "leave_block_and_branch %7 0 -> %8\n"
                        "enter_block %7\n"
                        "emit_load %2.cast(bool) -> %9\n"
                        "leave_block_and_branch_conditional %9 %6 %5 -> %7\n"
                        "enter_block %5\n"
                        "emit_loop %9 %4 %6 %0 %8 %7 2\n"
                        "leave_block_and_return %0 -> %5\n"
                        "leave_function\n");
  }
  {
    const compiled c = compile_body("while (f) x++;");
    EXPECT_TRUE(c.ok) << c.errors();
    const std::vector<std::string> loop = c.gen->calls_named("emit_loop");
    // An ASSERT leaves the test at once, so loop[0] is not read from an empty vector.
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_EQ(loop[0],
              "emit_loop %10 %4 %6 %9 %8 %7 0"); // condition value, previous, header, condition, body, continue
  }

  struct Case
  {
    const char* text;
    const char* message;
  };
  // Positions point at the offending expression or word, and for attributes at the closing
  // bracket: the one of [loop] in the fourth row is at column 14. Exclusive attributes together
  // are an error, an unknown one is a warning, and a loop attribute on an if passes silently.
  const Case cases[] = {
      {"while (float2(f, f)) x++;", "(2, 8): error X3019: scalar value expected\n"},
      {"for (; float2(f, f); ) x++;", "(2, 8): error X3019: scalar value expected\n"},
      {"do x++; while (float2(f, f));", "(2, 16): error X3019: scalar value expected\n"},
      {"[unroll][loop] for (;;) break;", "(2, 14): error X3524: can't use loop and unroll attributes together\n"},
      {"[branch][flatten] if (f) x = 1;", "(2, 17): error X3524: can't use branch and flatten attributes together\n"},
      {"[fastest] if (f) x = 1;", "(2, 9): warning: unknown attribute\n"},
      {"[unroll] if (f) x = 1;", ""},
      {"break;", "(2, 1): error X3518: break must be inside loop\n"},
      {"continue;", "(2, 1): error X3519: continue must be inside loop\n"},
      {"return; x = 1;", "(2, 9): error: unreachable code\n"},
      {"discard; x = 1;", "(2, 10): error: unreachable code\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    // Exact equality also shows that nothing else was reported; the empty message means neither
    // error nor warning.
    EXPECT_EQ(compile_body(c.text).errors(), c.message);
  }
}

TEST(EffectParserStatements, Switch)
{
  {
    // Case 1 and case 2 have no statements between them and share block %7, so it appears twice in
    // both lists. Default stands between the cases and takes %9 as label and block. The empty case
    // 3 still gets its own block %10, which runs on to the merge block %5. A label after a
    // finished block records a plain jump from that block, as from %7 to %9.
    const compiled c = compile_body("switch (f) { case 1: case 2: x = 1; break; default: return; case 3: }");
    EXPECT_TRUE(c.ok) << c.errors();
    EXPECT_EQ(c.body(), "create_block -> %4\n"
                        "enter_block %4\n"
                        "create_block -> %5\n" // merge
                        "emit_load %3.cast(int) -> %6\n"
                        "leave_block_and_switch %6 %5 -> %4\n"
                        "create_block -> %7\n"
                        "enter_block %7\n"
                        "emit_load const int (1) -> %8\n"
                        "emit_store %2 <- %8\n"
                        "leave_block_and_branch %5 1 -> %7\n"
                        "create_block -> %9\n"
                        "leave_block_and_branch %9 0 -> %7\n"
                        "enter_block %9\n"
                        "leave_block_and_return %0 -> %9\n"
                        "create_block -> %10\n"
                        "leave_block_and_branch %10 0 -> %9\n"
                        "enter_block %10\n"
                        "leave_block_and_branch %5 0 -> %10\n"
                        "enter_block %5\n"
                        "emit_switch %6 %4 %9 %9 [1:%7, 2:%7, 3:%10] [%7, %7, %10] 0\n"
                        "leave_block_and_return %0 -> %5\n"
                        "leave_function\n");
  }
  {
    // A break inside a switch needs no loop; without default the merge block is both default label and block.
    const compiled c = compile_body("[forcecase] switch (x) { case 1: break; }");
    EXPECT_TRUE(c.ok) << c.errors();
    // The selector is already an int, so %2 is passed on unchanged. The trailing 4 is forcecase.
    EXPECT_EQ(c.gen->calls_named("emit_switch").at(0), "emit_switch %2 %4 %5 %5 [1:%6] [%6] 4");
  }
  {
    const compiled c = compile_body("switch (x) { }");
    // A switch without labels still compiles; errors() holds warnings too.
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.errors(), "(2, 1): warning X5002: switch statement contains no 'case' or 'default' labels\n");
    // The merge block is current when the switch is written.
    const std::string body = c.body();
    EXPECT_NE(body.find("enter_block %5\nemit_switch %2 %4 %5 %5 [] [] 0\n"), std::string::npos) << body;
  }

  struct Case
  {
    const char* text;
    const char* message;
  };
  // Labels are compared as 32-bit values: -1 and 0xFFFFFFFF are equal, and the message prints them
  // unsigned as 4294967295. A missing break is reported at the next label, so column 29 is that of
  // 'case 2'. A switch satisfies break but not continue, which still needs a loop.
  const Case cases[] = {
      {"switch (x) { case 1: break; case 1: break; }", "(2, 34): error X3532: duplicate case 1\n"},
      {"switch (x) { case -1: break; case 0xFFFFFFFF: break; }", "(2, 35): error X3532: duplicate case 4294967295\n"},
      {"switch (x) { case 1.5: break; }",
       "(2, 19): error X3020: invalid type for case expression - value must be an integer scalar\n"},
      {"switch (x) { case x: break; }",
       "(2, 19): error X3020: invalid type for case expression - value must be an integer scalar\n"},
      {"switch (x) { case 1: x = 2; case 2: break; }",
       "(2, 29): error X3533: non-empty case statements must have break or return\n"},
      {"switch (x) { default: break; default: break; }",
       "(2, 30): error X3532: duplicate default in switch statement\n"},
      {"switch (x) { case 1: continue; }", "(2, 22): error X3519: continue must be inside loop\n"},
      {"switch (float2(f, f)) { }", "(2, 9): error X3019: switch statement expression must evaluate to a scalar\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compile_body(c.text).errors(), c.message);
  }
}

TEST(EffectParserStatements, Returns)
{
  struct Case
  {
    const char* text;
    const char* return_type;
    const char* message;
  };
  // A longer vector is cut down with a warning, while an int returned as float3 is widened
  // silently. The errors are placed at the return keyword, the truncation at the value in column
  // 8.
  const Case cases[] = {
      {"return float4(f, f, f, f);", "float", "(2, 8): warning X3206: implicit truncation of vector type\n"},
      {"return;", "float", "(2, 1): error X3080: function must return a value\n"},
      {"return 1;", "void", "(2, 1): error X3079: void functions cannot return a value\n"},
      {"return \"a\";", "float",
       "(2, 1): error X3017: expression (string) does not match function return type (float)\n"},
      {"return x;", "float3", ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const compiled result = compile_body(c.text, c.return_type);
    EXPECT_EQ(result.errors(), c.message);
    // A body that returned gets no second return.
    EXPECT_EQ(result.gen->calls_named("leave_block_and_return").size(), 1u) << result.gen->text();
  }
  const compiled c = compile_body("return float4(f, f, f, f);", "float");
  // rfind with start position 0 can match only at the very beginning, so 0 means the call starts
  // with this prefix.
  EXPECT_EQ(c.gen->calls_named("leave_block_and_return").at(0).rfind("leave_block_and_return %", 0), 0u);
}

TEST(EffectParserStatements, RecoveryKeepsLaterFunctions)
{
  // The text closes main itself, then adds a broken global and a second function that compile_body
  // closes. Each broken piece gives one message, and parsing picks up again after it.
  const compiled c = compile_body("x = ; f = 2;\n"
                                  "}\n"
                                  "static float bad = ;\n"
                                  "float ok(float a) { if (a) return 1; return a;");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.errors(), "(2, 5): error X3000: syntax error: unexpected ';'\n"
                        "(4, 20): error X3000: syntax error: unexpected ';'\n");
  // These are the calls of ok alone. Its first block is %7 because ids continue from the earlier
  // declarations instead of restarting; %6 is the parameter a. The true branch returns, yet a
  // plain jump from %8 is still recorded, and the missing else gets a block %9 that holds only its
  // jump.
  EXPECT_EQ(c.body(), "create_block -> %7\n"
                      "enter_block %7\n"
                      "create_block -> %8\n"
                      "create_block -> %9\n"
                      "create_block -> %10\n"
                      "emit_load %6.cast(bool) -> %11\n"
                      "leave_block_and_branch_conditional %11 %8 %9 -> %7\n"
                      "enter_block %8\n"
                      "emit_load const float (1) -> %12\n"
                      "leave_block_and_return %12 -> %8\n"
                      "leave_block_and_branch %10 0 -> %8\n"
                      "enter_block %9\n"
                      "leave_block_and_branch %10 0 -> %9\n"
                      "enter_block %10\n"
                      "emit_if %11 %7 %8 %9 0\n"
                      "emit_load %6 -> %6\n"
                      "leave_block_and_return %6 -> %10\n"
                      "leave_function\n");
}
