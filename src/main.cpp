#include "lib.hpp"

int main() {
    vantorlix::run();
}
