technique T { pass Empty { } }
