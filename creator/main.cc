/*
 * Hands the command line to run(), whose result becomes the exit status.
 */
#include "creator/creator.h"

int main(int argc, char** argv) { return ovp::creator::run(argc, argv); }
