#include "run.h"

int main(int argc, char** argv) { return zorva::cli::entry(argc, argv); }
