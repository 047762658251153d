// A program that includes alpha's header: it compiles only where alpha's include root is seen.
#include "alpha/alpha.h"

int main() { return alpha::answer() == 42 ? 0 : 1; }
