#include "app/run.hpp"

int main(int argc, char** argv) { sluice::run(argc, argv); }
