/*
 * Entry point that hands the whole program to vantorlix::run.
 */
#include "app/lib.hpp"

int main() {
    vantorlix::run();
}
