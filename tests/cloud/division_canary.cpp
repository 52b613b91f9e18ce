// A division by a run-time value, for the check that must find it.
unsigned corvane_division_canary(unsigned a, unsigned b) { return a / b; }
