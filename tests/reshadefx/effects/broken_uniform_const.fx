const float Strength = 1.0;
