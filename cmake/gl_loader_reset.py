#!/usr/bin/env python3
"""Writes a C function that zeroes every entry point and every version/extension flag of the generated GL loader.

The loader keeps them in globals and only sets what the context it loads offers, so a desktop context followed by
an ES one in the same process would otherwise keep the desktop flags and pointers."""
import re
import sys

header, output = sys.argv[1], sys.argv[2]
text = open(header, encoding="utf-8").read()
flags = sorted(set(re.findall(r"^GLAD_API_CALL int (GLAD_GL_\w+);", text, re.M)))
pointers = sorted(set(re.findall(r"^GLAD_API_CALL (PFN\w+) (glad_\w+);", text, re.M)))

with open(output, "w", encoding="utf-8") as out:
    out.write("/* Generated from the GL loader's header. */\n#include <stddef.h>\n#include <glad/gl.h>\n\n")
    out.write("void qb_gl_loader_reset(void)\n{\n")
    for name in flags:
        out.write(f"  {name} = 0;\n")
    for _, name in pointers:
        out.write(f"  {name} = NULL;\n")
    out.write("}\n")
