#include "reshadefx/effect_preprocessor.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using reshadefx::preprocessor;

namespace
{

// Include files served from memory through the callbacks, with the number of reads of each.
struct effect_files
{
  // Keyed by the path exactly as the preprocessor asks for it, after it has joined folders and
  // removed "." and "..".
  std::map<std::string, std::string> files;
  // A path that was never read has no entry here until operator[] creates one with the count 0.
  std::map<std::string, int> reads;

  // Both callbacks capture this, so the object must stay in place and alive for as long as pp may
  // look for a file.
  void install(preprocessor& pp)
  {
    pp.set_include_callbacks([this](const std::string& path) { return files.count(path) != 0; },
                             [this](const std::string& path, std::string& data)
                             {
                               const auto it = files.find(path);
                               if (it == files.end())
                                 return false;
                               // Counted only after the file was found, so failed lookups do not
                               // appear.
                               reads[path]++;
                               data = it->second;
                               return true;
                             });
  }
};

struct run_result
{
  bool success;
  std::string output;
  std::string errors;
};

// files is taken by value: the callbacks work on this copy, which outlives pp, and its read counts
// never reach the caller. A test that wants the counts has to install its own effect_files.
run_result run(const std::string& text, effect_files files = {}, const std::string& path = "main.fx")
{
  preprocessor pp;
  files.install(pp);
  // Evaluated before the return statement, because output() and errors() are only filled by this
  // call.
  const bool success = pp.append_string(text, path);
  return {success, pp.output(), pp.errors()};
}

// The written lines without line markers and empty lines, joined by line feeds.
std::string code_of(const std::string& output)
{
  std::string code;
  size_t start = 0;
  while (start < output.size())
  {
    size_t end = output.find('\n', start);
    // A last line without a line feed ends at the end of the text. start then moves one past it,
    // which ends the loop.
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(start, end - start);
    // This also removes the lines left blank by directives, so the expected texts list code alone.
    if (!line.empty() && !line.starts_with("#line "))
    {
      if (!code.empty())
        code += '\n';
      code += line;
    }
    start = end + 1;
  }
  return code;
}

// Processes the text first and then filters the output, unlike the overload with one argument,
// which takes finished output.
std::string code_of(const std::string& text, const effect_files& files)
{
  return code_of(run(text, files).output);
}

// Needs a name of its own because code_of with one string already means finished output; source
// text passed there would be filtered without being processed.
std::string code_of_text(const std::string& text)
{
  return code_of(run(text).output);
}

} // namespace

TEST(EffectPreprocessorMacros, Expansion)
{
  // A function-like name without parentheses stays as it is, but a blank before them is allowed.
  // Operands of # keep their spelling and lose outer blanks, so S(  ONE  ) gives "ONE" and not
  // "1". With no variable arguments, ", ## __VA_ARGS__" also drops its comma: W(g) gives g(0).
  // "-N" is written as "- -1", so the two signs cannot merge into one "--" token. A and B naming
  // each other stop after one round. Undefining an unknown name is no error.
  const struct
  {
    const char* text;
    const char* code;
  } cases[] = {
      {"#define A 1\nA+A", "1+1"},
      {"#define F(x) x*2\nF(3) F (3) F", "3*2 3*2 F"},
      {"#define F(x) x*2\nF + 1", "F + 1"},
      {"#define S(x) #x\nS(a + b) S(say \"hi\")", "\"a + b\" \"say \\\"hi\\\"\""},
      {"#define S(x) # x\n#define ONE 1\nS(  ONE  )", "\"ONE\""},
      {"#define C(a,b) a##b\nC(x,y) C(x, 2)", "xy x2"},
      {"#define C(a) a ## _suffix\nC(name)", "name_suffix"},
      {"#define V(f, ...) f(__VA_ARGS__)\nV(g, 1, 2)", "g(1, 2)"},
      {"#define W(f, ...) f(0, ## __VA_ARGS__)\nW(g) W(g, 1)", "g(0) g(0,1)"},
      {"#define Q(...) #__VA_ARGS__\nQ()", "\"\""},
      {"#define R R+1\nR", "R+1"},
      {"#define A B\n#define B A\nA B", "A B"},
      {"#define ONE 1\n#define F(x) x\nF(ONE) F(F(ONE))", "1 1"},
      {"#define F(a, b) b a\nF((1, 2), 3)", "3 (1, 2)"},
      {"#define N -1\n-N", "- -1"},
      {"#define E\n[E]", "[]"},
      {"#define H a # b\nH", "a # b"},
      {"#define G(x) [x]\nG()", ""},
      {"#define A 1\n#undef A\n#undef NEVER\nA", "A"},
      {"#define LONG a   b\t c  \nLONG", "a b c"},
      // Each argument expands on its own: the first one's finished expansion hides nothing in the next.
      {"#define M(a,b) max(a,b)\nM(M(1,2), M(3,4))", "max(max(1,2),max(3,4))"},
      {"#define P(a,b) a+b\nP(P(1,2),P(3,4))", "1+2+3+4"},
      {"#define T(a,b,c) [a|b|c]\nT(T(1,2,3),T(4,5,6),T(7,8,9))", "[[1|2|3]|[4|5|6]|[7|8|9]]"},
      {"#define M(a,b) max(a,b)\nM(M(M(1,2),M(3,4)), M(5,M(6,7)))", "max(max(max(1,2),max(3,4)),max(5,max(6,7)))"},
      {"#define ONE 1\n#define P(a,b) a+b\nP(ONE,ONE)", "1+1"},
      // A self-referencing macro expanded inside an argument stays expanded once in the result.
      {"#define R R+1\n#define G(x) x\nG(R)", "R+1"},
      {"#define R R+1\n#define P(a,b) a+b\nP(R,1) P(1,R) P(R,R)", "R+1+1 1+R+1 R+1+R+1"},
      {"#define X G(X)\n#define G(x) x\nX", "X"},
  };
  for (const auto& c : cases)
  {
    const run_result result = run(c.text);
    EXPECT_TRUE(result.success) << c.text << "\n" << result.errors;
    EXPECT_EQ(code_of(result.output), c.code) << c.text;
  }
}

TEST(EffectPreprocessorMacros, BuiltInNames)
{
  const run_result result = run("\n\n\n\n\n\n__LINE__ __FILE__\n", {}, "a\\b.fx");
  EXPECT_EQ(code_of(result.output), "7 \"a\\\\b.fx\"");
  // The name loses its folder, and the stem loses only the last extension: blur.pass.fx becomes
  // blur.pass.
  EXPECT_EQ(code_of(run("__FILE_NAME__ __FILE_STEM__", {}, "dir/blur.pass.fx").output),
            "\"blur.pass.fx\" \"blur.pass\"");
  // The built-in names count as defined although no #define created them, in both spellings of the
  // operator.
  EXPECT_EQ(code_of_text("#if defined(__LINE__) && defined __FILE_STEM__\nyes\n#endif"), "yes");
  // The template argument selects the character to double, and the result comes with its quotes.
  EXPECT_EQ(reshadefx::escape_string<'\\'>("c:\\x\\y"), "\"c:\\\\x\\\\y\"");
}

TEST(EffectPreprocessorMacros, Problems)
{
  // success tells errors from warnings: a reserved name or a wrong number of arguments only warns.
  // "F(1" is reported at (2, 1), where the invocation starts, and not at the end of the text where
  // the parenthesis is missed. Rows without a position check the wording alone.
  const struct
  {
    const char* text;
    bool success;
    const char* message;
  } cases[] = {
      {"#define A 1\n#define A 2\n", false, "main.fx(2, 9): preprocessor error: redefinition of 'A'"},
      {"#define F(x) #y\n", false, "preprocessor error: # must be followed by parameter name"},
      {"#define G ## x\n", false, "preprocessor error: ## cannot appear at start of macro expansion"},
      {"#define G x ##  \n", false, "preprocessor error: ## cannot appear at end of macro expansion"},
      {"#define defined 1\n", true, "main.fx(1, 9): preprocessor warning: macro name 'defined' is reserved"},
      {"#undef defined\n", true, "preprocessor warning: macro name 'defined' is reserved"},
      {"#define F(x) x\nF(1", false, "main.fx(2, 1): preprocessor error: unexpected end of file in macro expansion"},
      {"#define F(a,b) a b\nF(1)", true,
       "preprocessor warning: not enough arguments for function-like macro invocation 'F'"},
      {"#define F(a,b) a b\nF(1,2,3)", true,
       "preprocessor warning: too many arguments for function-like macro invocation 'F'"},
      {"#define F(x\n", false, "main.fx(1, 12): preprocessor error: syntax error: unexpected new line"},
      {"#undef 5\n", false, "main.fx(1, 8): preprocessor error: syntax error: unexpected token '5'"},
  };
  for (const auto& c : cases)
  {
    const run_result result = run(c.text);
    EXPECT_EQ(result.success, c.success) << c.text;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.text << "\n" << result.errors;
    // One message per problem.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << c.text << "\n" << result.errors;
  }

  // A redefinition keeps the first body.
  EXPECT_EQ(code_of_text("#define A 1\n#define A 2\nA"), "1");
}

TEST(EffectPreprocessorMacros, LimitsStopRunawayInput)
{
  // Expansions started while reading one line are bounded.
  std::string nested = "#define F(x) x\n";
  // 300 nested calls with their closing parentheses form a valid expression, so what is refused
  // here is the depth and not the syntax.
  for (int i = 0; i < 300; i++)
    nested += "F(";
  nested += "1";
  nested += std::string(300, ')');
  const run_result deep = run(nested);
  EXPECT_FALSE(deep.success);
  EXPECT_NE(deep.errors.find("macro recursion too high"), std::string::npos);

  std::string many = "#define F(";
  // Writes the names p0 to p254, which makes 255 parameters, one more than allowed.
  for (int i = 0; i < 255; i++)
    many += (i ? ",p" : "p") + std::to_string(i);
  many += ") p0\n";
  const run_result too_many = run(many);
  EXPECT_FALSE(too_many.success);
  EXPECT_NE(too_many.errors.find("too many macro parameters"), std::string::npos);

  // 254 parameters are allowed, the last one coded by its index.
  std::string most = "#define F(";
  // The names run from p0 to p253.
  for (int i = 0; i < 254; i++)
    most += (i ? ",p" : "p") + std::to_string(i);
  most += ") p253 p32\nF(";
  // Each argument is the index of its parameter, so the expected "253 32" shows that p253 and p32
  // each received their own value. Index 32 is also the character code of a blank.
  for (int i = 0; i < 254; i++)
    most += (i ? "," : "") + std::to_string(i);
  most += ")";
  EXPECT_EQ(code_of_text(most), "253 32");
}

TEST(EffectPreprocessorConditions, Values)
{
  // Unknown names count as 0, 'true' included. Macros are replaced as text, so SUM(TWO, 3) * 2 is
  // 2 + 3 * 2 = 8 and not 10. Arithmetic is signed with 32 bits: 2147483647 + 1 wraps to a
  // negative number, and a shift by 33 acts like a shift by 1. Division and remainder by zero give
  // 0 without a message, as does the smallest integer divided by -1. "defined(A) - 1" is -1, which
  // is true like any value other than 0.
  const struct
  {
    const char* defines;
    const char* condition;
    bool value;
  } cases[] = {
      {"", "1 + 2 * 3 == 7", true},
      {"", "defined(A) - 1", true},
      {"", "defined A", false},
      {"#define A\n", "defined A && defined(A)", true},
      {"", "true", false},
      {"#define true 1\n", "true", true},
      {"", "UNKNOWN", false},
      {"#define TWO 2\n#define SUM(a, b) a + b\n", "SUM(TWO, 3) * 2 == 8", true},
      // "==" binds tighter than "!=": 1 != (2 == 3).
      {"", "1 != 2 == 3", true},
      {"", "2 + 3 << 1 == 10", true},
      {"", "-1 >> 1 == -1", true},
      {"", "1 << 33 == 2", true},
      {"", "~0 == -1 && !0 && !!7", true},
      {"", "!5", false},
      {"", "0 || 1 && 0", false},
      {"", "(1 | 2) ^ 3", false},
      {"", "6 & 3", true},
      {"", "1 < 2 && 2 > 1 && 2 <= 2 && 2 >= 3", false},
      {"", "0x10 == 16 && 010 == 8 && 5u == 5", true},
      {"", "- - 3 == 3 && 3 - -3 == 6 && +2 == 2", true},
      {"", "7 - 2 - 1 == 4 && 8 / 2 / 2 == 2 && 7 % 4 == 3", true},
      {"", "2147483647 + 1 < 0", true},
      {"", "7 / 0 == 0 && 7 % 0 == 0", true},
      {"", "(-2147483647 - 1) / -1 == 0 && (-2147483647 - 1) % -1 == 0", true},
      {"", "-(-2147483647 - 1) == -2147483647 - 1", true},
  };
  for (const auto& c : cases)
  {
    // The #else branch prints too, so a false condition is told apart from a run that wrote
    // nothing.
    const run_result result = run(std::string(c.defines) + "#if " + c.condition + "\nyes\n#else\nno\n#endif\n");
    EXPECT_TRUE(result.success) << c.condition << "\n" << result.errors;
    EXPECT_EQ(code_of(result.output), c.value ? "yes" : "no") << c.condition;
  }
}

TEST(EffectPreprocessorConditions, Errors)
{
  const struct
  {
    // A std::string and not a pointer, because two of the conditions are built at run time.
    std::string condition;
    const char* message;
  } cases[] = {
      {"(1", "unmatched ')'"},
      {"1)", "unmatched ')'"},
      {"", "invalid expression"},
      {"1 +", "invalid expression"},
      {"1 2", "invalid expression"},
      {"1.5", "invalid expression"},
      {"\"s\"", "invalid expression"},
      {"1 = 1", "invalid expression"},
      {std::string(200, '('), "expression evaluator ran out of stack space"},
      {[]
       {
         // A flat chain of 101 numbers and 100 plus signs: the limit is reached by length as well
         // as by the nesting of the row before.
         std::string chain = "1";
         for (int i = 0; i < 100; i++)
           chain += " + 1";
         return chain;
       }(),
       "expression evaluator ran out of stack space"},
      {"exists(FOO \"x\")", "syntax error: unexpected identifier after 'exists'"},
      {"defined", "syntax error: unexpected new line"},
  };
  for (const auto& c : cases)
  {
    const run_result result = run("#if " + c.condition + "\nyes\n#endif\n");
    EXPECT_FALSE(result.success) << c.condition;
    // The row gives only the middle of the message, so the position is not checked here.
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.condition << "\n" << result.errors;
    // The evaluator must stop at the first problem and not report the rest of the condition as
    // well.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << c.condition << "\n" << result.errors;
    // A condition in error is false.
    EXPECT_EQ(code_of(result.output), "") << c.condition;
  }
}

TEST(EffectPreprocessorConditions, Branches)
{
  // Once a branch was taken, later ones are skipped even if their condition is true, as the first
  // row shows. An #if inside a skipped group is followed only to find its #endif, so neither its
  // body nor its #else is written. The last row holds a #define, an #error and an unknown
  // directive in a skipped group: none of them takes effect or is reported.
  const struct
  {
    const char* text;
    const char* code;
  } cases[] = {
      {"#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif", "b"},
      {"#if 0\na\n#elif 0\nb\n#else\nd\n#endif", "d"},
      {"#ifdef X\na\n#else\nb\n#endif\n#ifndef X\nc\n#endif", "b\nc"},
      {"#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif", "c"},
      {"#if 1\n#if 0\na\n#elif 1\nb\n#endif\n#endif", "b"},
      {"#if 0\n#define A 1\n#error \"no\"\n#foo\n#endif\n#ifdef A\na\n#endif", ""},
  };
  for (const auto& c : cases)
  {
    const run_result result = run(c.text);
    EXPECT_TRUE(result.success) << c.text << "\n" << result.errors;
    EXPECT_EQ(code_of(result.output), c.code) << c.text;
  }

  // The callbacks answer exists from this one entry. The operator works with and without
  // parentheses, and a macro that stands for the file name is expanded first.
  effect_files files;
  files.files["inc.fxh"] = "x";
  EXPECT_EQ(code_of("#if exists(\"inc.fxh\") && !exists \"missing.fxh\"\nyes\n#endif", files), "yes");
  EXPECT_EQ(code_of("#define NAME \"inc.fxh\"\n#if exists(NAME)\nyes\n#endif", files), "yes");
}

TEST(EffectPreprocessorMessages, Directives)
{
  // The messages are listed completely and in order. Most errors do not end the run: both #error
  // lines are reported, and "#foo bar" gives one message for the name and another for the word
  // left on the line. An #if still open at the end is reported where it was opened. A '#' alone on
  // its line is accepted silently. Warnings leave success at true.
  const struct
  {
    const char* text;
    bool success;
    std::vector<std::string> messages;
  } cases[] = {
      {"a\nb\n#endif\n", false, {"main.fx(3, 1): preprocessor error: missing #if for #endif"}},
      {"#else\n#elif 1\n",
       false,
       {"main.fx(1, 1): preprocessor error: missing #if for #else",
        "main.fx(2, 1): preprocessor error: missing #if for #elif"}},
      {"#if 1\n#else\n#else\n#elif 1\n#endif\n",
       false,
       {"main.fx(3, 1): preprocessor error: #else is not allowed after #else",
        "main.fx(4, 1): preprocessor error: #elif is not allowed after #else"}},
      {"#if 1\nx\n", false, {"main.fx(1, 1): preprocessor error: unterminated #if"}},
      {"  #foo bar\n#\n",
       false,
       {"main.fx(1, 3): preprocessor error: unrecognized preprocessing directive 'foo'",
        "main.fx(1, 8): preprocessor error: syntax error: unexpected token 'bar'"}},
      {"#warning \"careful\"\n", true, {"main.fx(1, 1): preprocessor warning: careful"}},
      {"#error \"stop\"\n#error \"again\"\n",
       false,
       {"main.fx(1, 1): preprocessor error: stop", "main.fx(2, 1): preprocessor error: again"}},
      {"x = \"abc\n", false, {"main.fx(1, 5): preprocessor error: unterminated string literal"}},
      {"#pragma something\n", true, {"main.fx(1, 1): preprocessor warning: unknown pragma ignored"}},
      // Without a name nothing is opened, so the #endif has no #if.
      {"#ifdef\n#endif\n",
       false,
       {"main.fx(1, 7): preprocessor error: syntax error: unexpected new line",
        "main.fx(2, 1): preprocessor error: missing #if for #endif"}},
      {"#endif x\n",
       false,
       {"main.fx(1, 1): preprocessor error: missing #if for #endif",
        "main.fx(1, 8): preprocessor error: syntax error: unexpected token 'x'"}},
  };
  for (const auto& c : cases)
  {
    const run_result result = run(c.text);
    EXPECT_EQ(result.success, c.success) << c.text;
    // Joins the expected messages as errors() does, with a line feed after each, so that a missing
    // or additional one shows up.
    std::string expected;
    for (const std::string& message : c.messages)
      expected += message + "\n";
    EXPECT_EQ(result.errors, expected) << c.text;
  }
}

TEST(EffectPreprocessorIncludes, ThroughTheCallbacks)
{
  effect_files files;
  // Leaves its #if open on purpose.
  files.files["inc.fxh"] = "#if 1\ny\n";
  files.files["self.fxh"] = "#include \"self.fxh\"\n";
  files.files["once.fxh"] = "#pragma once\nint once;\n";
  files.files["bom.fxh"] = "\xEF\xBB\xBFint bom;";
  files.files["shaders/lib.fxh"] = "int lib;";
  files.files["/abs/x.fxh"] = "int absolute;";

  // An #if left open ends with its file; the including file goes on.
  const run_result open_if = run("#include \"inc.fxh\"\nx\n", files);
  // The message names the included file and the line of its #if, not the #include that led there.
  EXPECT_EQ(open_if.errors, "inc.fxh(1, 1): preprocessor error: unterminated #if\n");
  EXPECT_EQ(code_of(open_if.output), "y\nx");

  const run_result self = run("#include \"self.fxh\"\n", files);
  // Column 10 is where the file name starts.
  EXPECT_EQ(self.errors, "self.fxh(1, 10): preprocessor error: recursive #include\n");
  // The main text counts as an open file under the path given to run, so including it is refused
  // as recursive although the callbacks know no main.fx.
  EXPECT_EQ(run("#include \"main.fx\"\n", files).errors, "main.fx(1, 10): preprocessor error: recursive #include\n");

  const run_result once = run("#include \"once.fxh\"\n#include \"once.fxh\"\nint main;\n", files);
  EXPECT_TRUE(once.success) << once.errors;
  EXPECT_EQ(code_of(once.output), "int once;\nint main;");

  const run_result missing = run("#include \"x.fxh\"\n", files);
  EXPECT_FALSE(missing.success);
  // A file that cannot be opened is reported at the directive in column 1, not at its name.
  EXPECT_EQ(missing.errors, "main.fx(1, 1): preprocessor error: could not open included file 'x.fxh'\n");

  // The byte order mark at the start of an included file is not copied to the output.
  EXPECT_EQ(code_of("#include \"bom.fxh\"", files), "int bom;");
  // An absolute path is looked up as written, without a folder put in front.
  EXPECT_EQ(code_of("#include \"/abs/x.fxh\"", files), "int absolute;");
  EXPECT_EQ(code_of("#define INC \"bom.fxh\"\n#include INC", files), "int bom;");

  const run_result unexpanded = run("#include NAME \"bom.fxh\"\nz\n", files);
  // NAME is not a macro here, so an identifier is left where a file name should be. The rest of
  // that line is dropped, and the next line is processed normally.
  EXPECT_EQ(unexpanded.errors, "main.fx(1, 10): preprocessor error: syntax error: unexpected identifier in #include\n");
  EXPECT_EQ(code_of(unexpanded.output), "z");

  // Include paths are tried in order after the including file's folder.
  preprocessor pp;
  files.install(pp);
  pp.add_include_path("other");
  pp.add_include_path("shaders");
  // "lib.fxh" exists neither beside main.fx nor under "other", so the search must go on to
  // "shaders".
  EXPECT_TRUE(pp.append_string("#include \"lib.fxh\"\n", "main.fx")) << pp.errors();
  EXPECT_EQ(code_of(pp.output()), "int lib;");
}

TEST(EffectPreprocessorIncludes, FileCacheAndPragmas)
{
  effect_files files;
  files.files["inc/a.fxh"] = "int a;";
  // The first name is resolved against inc, the folder of b.fxh. The second goes up and back down,
  // and becomes inc/a.fxh once "." and ".." are removed.
  files.files["inc/b.fxh"] = "#include \"a.fxh\"\n#include \"../inc/./a.fxh\"\nint b;";
  files.files["c.fxh"] = "#pragma reshade showfps\n#pragma warning(disable: 3571)\n";

  preprocessor pp;
  files.install(pp);
  ASSERT_TRUE(pp.append_string("#include \"inc/a.fxh\"\n#include \"inc/b.fxh\"\n#include \"c.fxh\"\n", "main.fx"))
      << pp.errors();
  EXPECT_EQ(code_of(pp.output()), "int a;\nint a;\nint a;\nint b;");
  // One file reached through three spellings is read once.
  EXPECT_EQ(files.reads["inc/a.fxh"], 1);

  std::vector<std::string> included;
  for (const std::filesystem::path& path : pp.included_files())
    included.push_back(path.string());
  // Sorted first, so that the comparison does not depend on the order in which included_files()
  // returns the paths.
  std::sort(included.begin(), included.end());
  EXPECT_EQ(included, (std::vector<std::string>{"c.fxh", "inc/a.fxh", "inc/b.fxh"}));

  using pragma = std::pair<std::string, std::string>;
  EXPECT_EQ(pp.pragmas(), (std::vector<pragma>{{"reshade", "showfps"}, {"warning", "(disable: 3571)"}}));
}

TEST(EffectPreprocessorIncludes, FileSystemCallbacks)
{
  TempDir dir;
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before it is read. Binary mode keeps the bytes unchanged, which matters for the byte order
    // mark.
    std::ofstream(dir.Join("main.fx"), std::ios::binary) << "\xEF\xBB\xBF#include \"lib.fxh\"\nint main;";
    std::ofstream(dir.Join("lib.fxh"), std::ios::binary) << "int lib;";
  }
  EXPECT_TRUE(preprocessor::stdfs_file_exists_callback(dir.Join("lib.fxh")));
  // A folder counts as existing, yet reading one fails, as the check on dir.path() below shows.
  EXPECT_TRUE(preprocessor::stdfs_file_exists_callback(dir.path()));
  EXPECT_FALSE(preprocessor::stdfs_file_exists_callback(dir.Join("none.fxh")));
  std::string data;
  EXPECT_FALSE(preprocessor::stdfs_read_file_callback(dir.Join("none.fxh"), data));
  EXPECT_FALSE(preprocessor::stdfs_read_file_callback(dir.path(), data));

  preprocessor pp;
  ASSERT_TRUE(pp.append_file(dir.Join("main.fx"))) << pp.errors();
  EXPECT_EQ(code_of(pp.output()), "int lib;\nint main;");
  // The first marker carries the full path handed to append_file.
  EXPECT_TRUE(pp.output().starts_with("#line 1 \"" + dir.Join("main.fx") + "\"\n"));
  EXPECT_FALSE(pp.append_file(dir.Join("none.fx")));
  // For a main file that cannot be read, the return value is the only signal; no message is added.
  EXPECT_EQ(pp.errors(), "");
}

TEST(EffectPreprocessorIncludes, ANameInAnotherCaseFindsTheOneFileOfItsFolder)
{
  TempDir dir;
  const auto write = [&dir](const std::string& name, const std::string& text)
  {
    // Creates the folder as well, which "lib/Common.fxh" needs.
    std::filesystem::create_directories(std::filesystem::path(dir.Join(name)).parent_path());
    std::ofstream(dir.Join(name), std::ios::binary) << text;
  };
  write("ReShade.fxh", "#pragma once\nint reshade;");
  // Both.fxh and both.fxh are two files only where the file system distinguishes case. Elsewhere
  // the second write would replace the first, and the rows about them would not hold.
  write("Both.fxh", "int upper;");
  write("both.fxh", "int lower;");
  write("lib/Common.fxh", "int common;");

  const struct
  {
    const char* text;
    const char* code; // nullptr: the include fails
  } cases[] = {
      {"#include \"Reshade.fxh\"", "int reshade;"},
      {"#include \"RESHADE.FXH\"\n#include \"ReShade.fxh\"", "int reshade;"}, // one file, once
      {"#include \"both.fxh\"", "int lower;"},                                // the exact name wins
      {"#include \"BOTH.fxh\"", nullptr},                                     // two candidates: none
      {"#include \"common.FXH\"", "int common;"},                             // in an include path
      {"#if exists \"reshade.fxh\"\nint has;\n#endif", "int has;"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    preprocessor pp;
    pp.add_include_path(dir.Join("lib"));
    // The path puts the main text into the temporary folder, so that folder is searched before the
    // include path added above.
    const bool success = pp.append_string(c.text, dir.Join("main.fx"));
    if (c.code)
    {
      EXPECT_TRUE(success) << pp.errors();
      EXPECT_EQ(code_of(pp.output()), c.code);
    }
    else
    {
      EXPECT_FALSE(success);
      // The message repeats the name as the #include spelled it.
      EXPECT_NE(pp.errors().find("could not open included file 'BOTH.fxh'"), std::string::npos) << pp.errors();
    }
  }
}

TEST(EffectPreprocessorInput, ByteOrderMarkOfTheMainText)
{
  const std::string bom = "\xEF\xBB\xBF";
  // A directive must be the first thing on its line, so the first row would fail if the mark
  // stayed in front of #define. The last row has the same three bytes at the end of the text,
  // where they are kept.
  const struct
  {
    std::string text;
    std::string code;
  } cases[] = {
      {bom + "#define A 1\nint a = A;", "int a = 1;"},
      {bom + "uniform float x;", "uniform float x;"},
      {bom + "\n#if 1\nyes\n#endif", "yes"},
      // Only a leading mark is dropped; it is never part of the text after it.
      {"int a;" + bom, "int a;" + bom},
  };
  for (const auto& c : cases)
  {
    const run_result result = run(c.text);
    EXPECT_TRUE(result.success) << c.text << "\n" << result.errors;
    EXPECT_EQ(result.errors, "") << c.text;
    EXPECT_EQ(code_of(result.output), c.code) << c.text;
  }
}

TEST(EffectPreprocessorMacros, UsedDefinitions)
{
  preprocessor pp;
  preprocessor::macro predefined;
  predefined.replacement_list = "2";
  predefined.is_predefined = true;
  EXPECT_TRUE(pp.add_macro_definition("QUALITY", predefined));
  // Adding a name a second time is refused, even with the same definition.
  EXPECT_FALSE(pp.add_macro_definition("QUALITY", predefined));
  // Four names cover the rule: QUALITY was defined from outside and is tested and expanded,
  // MISSING is tested but never defined, OWN is defined by the text itself, and SKIPPED is named
  // only in a skipped group. Just the first is reported, together with its replacement text.
  ASSERT_TRUE(pp.append_string("#ifdef QUALITY\n#endif\n#ifndef MISSING\n#endif\n#define OWN 1\n#ifdef OWN\n#endif\n"
                               "#if 0\n#ifdef SKIPPED\n#endif\n#endif\nQUALITY\n",
                               "main.fx"));
  auto used = pp.used_macro_definitions();
  std::sort(used.begin(), used.end());
  EXPECT_EQ(used, (std::vector<std::pair<std::string, std::string>>{{"QUALITY", "2"}}));
  EXPECT_EQ(code_of(pp.output()), "2");
}

TEST(EffectPreprocessorOutput, LineMarkers)
{
  EXPECT_EQ(run("a\n#if 0\nb\nc\n#endif\nd\n").output, "#line 1 \"main.fx\"\na\n#line 6\nd\n\n");
  // Blanks after a comment at a line start are indentation; the last line needs no line feed of its own.
  EXPECT_EQ(run("a\n/* one\ntwo */ b\n\n\nc").output, "#line 1 \"main.fx\"\na\n#line 3\nb\n#line 6\nc\n");
  // Even an empty text yields the opening marker and one line feed.
  EXPECT_EQ(run("").output, "#line 1 \"main.fx\"\n\n");
  // Without a path the marker uses the name "unknown".
  EXPECT_EQ(run("x", {}, "").output, "#line 1 \"unknown\"\nx\n");
}

TEST(EffectPreprocessorOutput, ParsedOutputKeepsOriginalPositions)
{
  effect_files files;
  files.files["lib.fxh"] = "// library\n\nlib_one\n#ifdef NEVER\nnever\n#endif\nlib_two\n";
  const std::string main_text = "main_one\n"
                                "#include \"lib.fxh\"\n"
                                "/* a comment\n"
                                "   over lines */\n"
                                "#if 0\n"
                                "skipped\n"
                                "#endif\n"
                                "main_two\n"
                                "#define M value\n"
                                "\n"
                                "M\n";
  const run_result result = run(main_text, files);
  ASSERT_TRUE(result.success) << result.errors;

  // Reads the output back and applies its markers, so each token reports the file and line it came
  // from and not its place in the output.
  reshadefx::lexer lex(result.output, true, true, true, false, false, true);
  std::vector<std::tuple<std::string, std::string, unsigned>> seen;
  for (reshadefx::token tok = lex.lex(); tok.id != reshadefx::tokenid::end_of_file; tok = lex.lex())
    seen.emplace_back(tok.literal_as_string, tok.location.source, tok.location.line);

  using entry = std::tuple<std::string, std::string, unsigned>;
  EXPECT_EQ(seen, (std::vector<entry>{{"main_one", "main.fx", 1},
                                      {"lib_one", "lib.fxh", 3},
                                      {"lib_two", "lib.fxh", 7},
                                      {"main_two", "main.fx", 8},
                                      {"value", "main.fx", 11}}));
}

TEST(EffectPreprocessorOutput, SeveralAppendsShareTheOutput)
{
  preprocessor pp;
  EXPECT_FALSE(pp.append_string("#endif\n", "first.fx"));
  // The return value covers this call alone, so it is true in spite of the earlier error.
  EXPECT_TRUE(pp.append_string("#define A 1\nA\n", "second.fx"));
  // A is still defined from the append before, and using the path second.fx again is not taken for
  // a recursive include.
  EXPECT_TRUE(pp.append_string("A\n", "second.fx"));
  EXPECT_EQ(code_of(pp.output()), "1\n1");
  // Messages stay across appends; the later successes do not clear them.
  EXPECT_EQ(pp.errors(), "first.fx(1, 1): preprocessor error: missing #if for #endif\n");
}
