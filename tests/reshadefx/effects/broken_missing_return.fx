float Value() { return; }
