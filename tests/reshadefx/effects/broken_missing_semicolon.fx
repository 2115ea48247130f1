static float a = 1.0
static float b = 2.0;
