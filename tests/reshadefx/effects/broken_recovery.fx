float First() { return 1.0 +; }
static float Broken = ;
float Third() { return 3.0; }
