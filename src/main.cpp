#include "lib.hpp"

int main() {
    vantorlix::run();
    return 0;
}
