// pcsim: runs a DOS program on a virtual PC and prints the run record.
#include <cstdio>

int main() {
    std::fprintf(stderr, "pcsim: not built yet\n");
    return 2;
}
