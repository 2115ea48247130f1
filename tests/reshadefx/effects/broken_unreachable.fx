float Value(float x)
{
	return x;
	x = 2.0;
}
