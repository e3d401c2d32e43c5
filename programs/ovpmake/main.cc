/*
 * Hands the command line to the creator's run through the shared program wrapper.
 */
#include "programs/ovpmake/creator.h"
#include "common/platform.h"

int main(int argc, char** argv) { return ovp::run_program(argc, argv, ovp::creator::run); }
