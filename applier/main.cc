/*
 * Hands the command line to run() and exits with its result.
 */
#include "applier/applier.h"

int main(int argc, char** argv) { return ovp::applier::run(argc, argv); }
