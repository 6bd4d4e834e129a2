// A program that only carries the version note, for the tests that read it back.
int main() { return 0; }
