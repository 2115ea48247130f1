#include "no_such_file.fxh"
